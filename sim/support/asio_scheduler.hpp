#pragma once

#include <boost/asio/io_context.hpp>
#include <exception>

#include "scheduler.hpp"

namespace kestrel::sim {

// The scheduler of a simulator that serves on one io_context.
class AsioScheduler : public Scheduler {
  public:
    explicit AsioScheduler(boost::asio::io_context& io) : io_(io) {}
    void after(std::chrono::milliseconds delay, std::function<void()> callback) override;

  private:
    boost::asio::io_context& io_;
};

// The completion of a detached coroutine: an internal error ends that connection only, said on
// standard error.
void report_failure(std::exception_ptr failure);

}  // namespace kestrel::sim

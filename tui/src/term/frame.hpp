#pragma once

#include "term/buffer.hpp"
#include "term/rect.hpp"

namespace kestrel::term {

// One drawing pass: the fresh cell buffer covering the whole terminal.
class Frame {
  public:
    explicit Frame(Buffer& buffer) : buffer_(buffer) {}

    Rect area() const { return buffer_.area(); }
    Buffer& buffer() { return buffer_; }

    template <typename Widget>
    void render_widget(const Widget& widget, Rect area) {
        widget.render(area, buffer_);
    }
    template <typename Widget, typename State>
    void render_stateful_widget(const Widget& widget, Rect area, State& state) {
        widget.render(area, buffer_, state);
    }

  private:
    Buffer& buffer_;
};

}  // namespace kestrel::term

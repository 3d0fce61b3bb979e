/*
 * Turns the received byte stream into length-prefixed frames. Bytes come either from the socket
 * through next() or from memory through feed(). begin_ and end_ mark the unconsumed bytes in
 * buffer_. A returned payload points into buffer_, so it stays valid only until the next call,
 * which may compact or reallocate the buffer.
 */
#include "frames.hpp"

#include <cstring>

namespace tws::detail {

std::optional<FrameReader::Next> FrameReader::next_buffered() {
    size_t have = end_ - begin_;
    if (have < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
    // Big-endian decoding: prefix bytes 00 00 01 02 give a payload length of 258.
    uint32_t length =
        (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    // The oversized length is reported as soon as its prefix arrives, without waiting for the
    // body, and begin_ does not move.
    if (length > kMaxFrameLength) return Next{Status::too_long, {}, length};
    // A partial frame consumes nothing, so the same prefix is read again once more bytes arrive.
    if (have - 4 < length) return std::nullopt;
    std::span<const char> payload(buffer_.data() + begin_ + 4, length);
    begin_ += 4 + length;
    return Next{Status::frame, payload};
}

void FrameReader::feed(std::span<const char> bytes) {
    // The buffer is compacted first and grown only if compaction still leaves too little room.
    if (buffer_.size() - end_ < bytes.size()) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (buffer_.size() - end_ < bytes.size()) buffer_.resize(end_ + bytes.size());
    }
    std::memcpy(buffer_.data() + end_, bytes.data(), bytes.size());
    end_ += bytes.size();
}

FrameReader::Next FrameReader::next(Socket& socket, std::optional<Clock::time_point> deadline) {
    for (;;) {
        if (auto ready = next_buffered()) return *ready;
        // A buffer grown for one huge frame goes back to its usual size once that frame is done.
        if (begin_ == end_ && buffer_.size() > kUsualBuffer) {
            buffer_ = std::vector<char>(kUsualBuffer);
            begin_ = end_ = 0;
        }
        // Make room: move the partial frame to the front, grow only for a frame that needs it.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // A full buffer that holds only a partial frame doubles, so a frame larger than the buffer
        // arrives over several reads.
        if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        auto read = socket.read_some({buffer_.data() + end_, buffer_.size() - end_}, deadline);
        switch (read.status) {
            case Socket::ReadStatus::data:
                end_ += read.size;
                break;
            case Socket::ReadStatus::closed:
                // EOF in the middle of a frame is truncated and EOF between frames is closed; a
                // reset passes on its errno.
                return {end_ > begin_ ? Status::truncated : Status::closed, {}, 0, read.error};
            case Socket::ReadStatus::timed_out:
                return {Status::timed_out, {}, 0, 0};
            case Socket::ReadStatus::failed:
                return {Status::failed, {}, 0, read.error};
        }
    }
}

}  // namespace tws::detail

#pragma once

#include <string>

#include "term/buffer.hpp"

namespace kestrel::term {

// Turns successive frames into the bytes that update a terminal from one frame to the next:
// cursor moves, SGR colour/bold changes and cell text, for the changed cells only. An unchanged
// frame produces no bytes at all; a frame of another size clears the screen and redraws.
class ScreenWriter {
  public:
    // The bytes that make the screen show `next`; `next` becomes the previous frame.
    const std::string& render(const Buffer& next);

    // Forgets what is on screen: the next render clears it and writes every non-blank cell.
    void invalidate() { valid_ = false; }

  private:
    Buffer previous_;
    bool valid_ = false;
    std::string out_;
};

}  // namespace kestrel::term

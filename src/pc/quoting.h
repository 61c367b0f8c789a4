#pragma once
// Input shown in a message: a file's line, an option, a key name, a path.
// Whatever its bytes, it reaches the terminal as text to read, never as a
// control sequence that sets the title, the colours or the cursor.
#include <string>
#include <string_view>

namespace pc {

// `text` with every byte a terminal would act on written out: \n, \r, \t,
// \\ and \xHH for the other control bytes, DEL, C1 controls and bytes that
// are not UTF-8; \u{HHHH} for the characters that reorder text (bidi
// overrides). Printable text, UTF-8 included, stays as it is.
std::string escaped(std::string_view text);

// escaped(text) between single quotes, as messages quote a value.
std::string quoted(std::string_view text);

}  // namespace pc

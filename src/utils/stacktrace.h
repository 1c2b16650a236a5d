#pragma once

#include <QString>

namespace tarn {

// The current call stack as text, one frame per line, innermost last,
// leaving out the `skip` innermost frames (this function itself is never
// listed). Costly: call it only when the text will be used.
QString current_stack(int skip = 0);

}  // namespace tarn

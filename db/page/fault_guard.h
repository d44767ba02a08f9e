// CopyGuarded: memcpy from a shared file mapping that survives the file
// being shrunk under it.
//
// Touching a mapped page past the end of its file raises SIGBUS. The copy
// runs under a handler (installed once, chained to whatever handler was
// there before) that turns such a fault into a false return, so a file cut
// short by another program gives a read error, never a crash. Faults outside
// a guarded copy go to the previous handler as before.
#pragma once

#ifndef _WIN32

#include <cstddef>

namespace jet {

[[nodiscard]] bool CopyGuarded(void* to, const void* from, size_t n);

}  // namespace jet

#endif  // !_WIN32

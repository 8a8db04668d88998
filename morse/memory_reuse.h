#pragma once
// Decoding builds and frees arrays of a few megabytes at every attempt at a
// frame. glibc hands freed memory back to the system at once, above a threshold,
// and the next attempt has it faulted in again page by page: a sixth to a third
// of the decoding time. Programs that decode audio call this once at start, so
// that freed memory is kept for reuse.

namespace tolvrin::morse {

// Keeps up to 64 MB of freed memory in the process and maps only blocks of 32 MB
// or more on their own. Process-wide; does nothing with another C library.
void KeepFreedMemoryForReuse();

}  // namespace tolvrin::morse

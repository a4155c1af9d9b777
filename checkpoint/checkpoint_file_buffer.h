// Checkpoint files opened in the safe form: never blocking on a FIFO or a
// device, and only ever on a regular file.
#pragma once

#include <ext/stdio_filebuf.h>

#include <memory>
#include <string>

namespace tavik {

// libstdc++'s file buffer over a descriptor, which it owns: a stream on it
// reports failures as a file stream does.
using CheckpointFileBuffer = __gnu_cxx::stdio_filebuf<char>;

// The writer's temporary file, for writing: a regular file with no other
// name (no symbolic or hard link), created when missing, emptied only once it
// is known to be one. Null when it cannot be opened or is anything else;
// nothing is touched then.
std::unique_ptr<CheckpointFileBuffer> open_checkpoint_temp_for_writing(
    const std::string& temp_path);

// Whether open_checkpoint_temp_for_writing would open the temporary file,
// changing nothing: an existing file keeps its bytes, and one this call had
// to create is removed again.
bool can_open_checkpoint_temp_for_writing(const std::string& temp_path);

// A checkpoint file, for reading; a symbolic link to a regular file is fine.
// Null when it cannot be opened or is not a regular file.
std::unique_ptr<CheckpointFileBuffer> open_checkpoint_for_reading(const std::string& path);

}  // namespace tavik

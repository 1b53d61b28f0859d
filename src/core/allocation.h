#pragma once

// How the process's memory allocator treats large blocks. Preparing a photo for a PDF makes and drops a few
// buffers of 30 to 40 MB. By default each such block is mapped from the system when made and unmapped when
// dropped, so every page of every buffer is faulted in afresh; on virtual machines, where a page fault is
// dear, that costs as much as decoding and encoding the photo.

namespace pellory {

// Keeps large freed blocks in the allocator for reuse instead of returning them at once. Called once at the
// start of a program, before any thread starts. Does nothing where the C library has no such setting.
void keep_large_blocks();

// Returns the free memory the allocator keeps to the system; called after a large job such as an export.
void release_kept_memory();

}  // namespace pellory

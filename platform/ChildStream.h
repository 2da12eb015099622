// A child process's standard input and output as one local stream socket, the way
// OpenSSH's own sftp talks to ssh: a socket buffers far more than a pipe's 64 KiB, so a
// writer wakes the child (and is woken) a few times per megabyte instead of per packet,
// and a write to a child that has gone fails with an error instead of SIGPIPE. Our end
// is non-blocking; nothing here ever waits.
#pragma once

#include <cstddef>

namespace ChildStream {

inline constexpr int InvalidHandle = -1;

struct Pair {
    int ours = InvalidHandle;    // non-blocking, closed on exec
    int child = InvalidHandle;   // becomes the child's standard input and output
};

// An empty pair (both invalid) when the system refuses.
Pair Make();
// In the child, between fork and exec: the child's end as its standard input and output.
// Only async-signal-safe calls.
void BecomeStandardStreams(int child);

enum class TResult { Done, WouldBlock, Ended, Failed };
// Writes what the socket takes now; `written` says how much.
TResult WriteSome(int handle, const char* data, std::size_t size, std::size_t& written);
// Reads what is there now; `read` says how much (Ended: the child closed its output).
TResult ReadSome(int handle, char* data, std::size_t size, std::size_t& read);
// No more input for the child: it reads the end of its input.
void EndWriting(int handle);
void Close(int& handle);
// The system's words for the last failure.
const char* LastError();

}  // namespace ChildStream

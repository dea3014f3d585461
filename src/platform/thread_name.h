#pragma once

namespace platform {

// Names the calling thread after the component it serves (at most 15
// bytes: "frames", "encoder", "stdin-reader"), as profilers, debuggers and
// `top -H` show it. Threads the thread starts later take its name, so a
// thread that starts a library's own threads names itself first. Where the
// system cannot name threads this does nothing; nothing depends on it.
void nameThisThread(const char* name);

}  // namespace platform

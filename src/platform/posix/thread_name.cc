#include "platform/thread_name.h"

#include <pthread.h>

#include "platform/posix/linux_calls.h"

namespace platform {
namespace {

void nameThisThread(const char* name) {
#if IPHONE_SCREEN_LINUX_CALLS
  // Linux takes 15 bytes and refuses a longer name outright.
  char shortened[16] = {};
  for (int i = 0; i < 15 && name[i] != '\0'; ++i) shortened[i] = name[i];
  ::pthread_setname_np(::pthread_self(), shortened);
#else
  // POSIX has no call for it (macOS's pthread_setname_np takes the name
  // alone, for the calling thread): threads keep their inherited name.
  (void)name;
#endif
}

}  // namespace

std::thread startThread(const std::string& name, std::function<void()> body) {
  return std::thread([name, body = std::move(body)] {
    nameThisThread(name.c_str());
    body();
  });
}

}  // namespace platform

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/console.h"

namespace console {

bool IsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int Width() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

void EnableControlSequences() {}

}  // namespace console

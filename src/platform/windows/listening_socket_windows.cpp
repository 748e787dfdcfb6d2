#include "platform/listening_socket.hpp"

#include <winsock2.h>

namespace pelira {

void makeListeningSocketExclusive(NativeSocket socket) {
  // Windows lets another process bind a port in use unless the first asked for it alone.
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof(yes));
}

}  // namespace pelira

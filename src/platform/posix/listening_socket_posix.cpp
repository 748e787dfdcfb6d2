#include "platform/listening_socket.hpp"

#include <sys/socket.h>

namespace pelira {

void makeListeningSocketExclusive(NativeSocket socket) {
  // Not SO_REUSEPORT, under which a second server may bind the same port and silently
  // take a share of the connections. SO_REUSEADDR only allows a restart over connections
  // left in TIME_WAIT.
  int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace pelira

// The core's XML-RPC server that the benchmarks of this folder call: started
// once for the whole program in a thread that plays the main thread, with
// the introspection methods and "Add".
#pragma once

namespace kes::bench {

// The port it listens on (127.0.0.1).
int ServerPort();

}  // namespace kes::bench

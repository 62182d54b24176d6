// Asio's TLS support, compiled once for this program (Asio is built
// separately).
#include <boost/asio/ssl/impl/src.hpp>

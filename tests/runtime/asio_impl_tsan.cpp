// The compiled part of Asio for the runtime kit's ThreadSanitizer twin. The kit uses
// neither TLS nor Beast, so their compiled parts (most of runtime/asio_impl.cpp's time)
// are left out of the sanitized copy.
#include <boost/asio/impl/src.hpp>

// The translation unit that compiles Asio's TLS layer (see asio_impl.cpp). Every
// file that includes Asio's TLS headers refers to it from its static
// initialisers, which name OpenSSL's error texts.
#include <boost/asio/ssl/impl/src.hpp>

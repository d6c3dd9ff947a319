// The translation unit that compiles Asio and Beast; every other file includes
// their headers with separate compilation switched on. Asio's TLS layer is
// compiled in asio_ssl_impl.cpp, apart, so that a program that makes no TLS
// connection links neither it nor OpenSSL.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>

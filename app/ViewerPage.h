#pragma once
// The viewer page default.htm: six lines joined by bare CR, ending in CR LF,
// holding the applet that polls slide.jpg.
#include <string>

// `address` is the machine's address, asked once per use by the caller
// (`addressForCodebase`, `addressForUrl`); a port other than 80 is named in
// both addresses so browsers reach the server on its real port.
std::string ViewerPageText(int width, int height, const std::string& addressForCodebase,
                           const std::string& addressForUrl, const std::string& refresh, int port);

// The port number the page should name: the numeric value of the server's
// port text, or 80 when the text is a service name or empty.
int PagePort(const std::string& portText);

// The address as a URL's host part: with ":PORT" unless the port is 80.
std::string AddressWithPort(const std::string& address, int port);

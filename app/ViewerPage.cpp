#include "ViewerPage.h"

#include <netdb.h>

#include "Exceptions.h"

std::string AddressWithPort(const std::string& address, int port) {
    return port == 80 ? address : address + ":" + std::to_string(port);
}

std::string ViewerPageText(int width, int height, const std::string& addressForCodebase,
                           const std::string& addressForUrl, const std::string& refresh, int port) {
    const char CR = '\r';
    std::string page;
    page += "<html><body bgcolor=\"white\">";
    page += CR;
    page += "<applet code=\"ZovoVid.class\" width=\"" + std::to_string(width) + "\"";
    page += CR;
    page += " height=\"" + std::to_string(height) + "\" codebase=\"http://" + AddressWithPort(addressForCodebase, port) +
            "/\">";
    page += CR;
    page += "<param name=\"url\" value=\"http://" + AddressWithPort(addressForUrl, port) + "/slide.jpg\">";
    page += CR;
    page += "<param name=\"interval\" value=\"" + refresh + "\">";
    page += CR;
    page += "</applet></body></html>\r\n";
    return page;
}

int PagePort(const std::string& portText) {
    int port = 0;
    if (TryStrToInt(portText, port) && port > 0 && port < 65536) return port;
    if (const servent* s = getservbyname(portText.c_str(), "tcp")) return ntohs(static_cast<uint16_t>(s->s_port));
    return 80;
}

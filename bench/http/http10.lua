-- Sends every request as HTTP/1.0 with "Connection: close", the protocol the
-- viewer applet speaks. With an HTTP/1.1 request line the server answers
-- "HTTP/1.1 200 OK" without a Connection header (its response echoes the
-- request's version); wrk then takes the connection for a kept one, sends
-- the next request on it and counts the server's close as a read error.
wrk.headers["Connection"] = "close"
local line = "GET " .. wrk.path .. " HTTP/1.0\r\n"
request = function()
  return line .. "Host: " .. wrk.host .. ":" .. wrk.port .. "\r\nConnection: close\r\n\r\n"
end

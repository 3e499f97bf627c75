# OpenSSL 3: TLS for the network layer (client and server sides, memory BIOs), SHA-1 and
# base64 for the WebSocket handshake.
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(jx_core PUBLIC OpenSSL::SSL OpenSSL::Crypto)

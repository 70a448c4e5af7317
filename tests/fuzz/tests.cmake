# libFuzzer targets, built only on request with clang:
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DZORV_FUZZERS=ON -DZORV_ASAN=ON
#   cmake --build build-fuzz --target fuzz_control_wire_codec     (only this target: the rest of the
#                                                                  tree is built with GCC)
#   mkdir -p /tmp/corpus && build-fuzz/tests/fuzz_control_wire_codec -max_total_time=60 \
#       /tmp/corpus tests/support/wire/control tests/fuzz/seeds
# The ctest entry replays the seeds once (-runs=0) so that the target keeps building and passing.
if(NOT ZORV_FUZZERS)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "ZORV_FUZZERS needs clang (CC=clang-14 CXX=clang++-14): fuzz targets skipped")
  return()
endif()

# The decoders are compiled into the target itself so that coverage feedback reaches them; they
# need nothing of the platform layer but its text encodings (the rest of it needs GCC's coroutines).
file(GLOB ZORV_FUZZ_WIRE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ZorvShared/Wire/*.cpp)
add_executable(fuzz_control_wire_codec ${CMAKE_CURRENT_LIST_DIR}/ControlWireCodecFuzzer.cpp
               ${ZORV_FUZZ_WIRE_SOURCES} ${PROJECT_SOURCE_DIR}/Platform/Encoding.cpp)
target_include_directories(fuzz_control_wire_codec PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_control_wire_codec PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_control_wire_codec PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_control_wire_codec PRIVATE nlohmann_json::nlohmann_json zorv_settings)
add_test(NAME fuzz_control_wire_codec_seeds
         COMMAND fuzz_control_wire_codec -runs=0 ${PROJECT_SOURCE_DIR}/tests/support/wire/control
                 ${CMAKE_CURRENT_LIST_DIR}/seeds)

# The connection records and the OpenSSH configuration import, with the few sources they need.
#   build-fuzz/tests/fuzz_connections -max_total_time=60 /tmp/corpus tests/fuzz/connections-seeds
find_package(ICU REQUIRED COMPONENTS uc)
find_package(OpenSSL REQUIRED)
set(ZORV_FUZZ_CONNECTIONS_SOURCES
    ${PROJECT_SOURCE_DIR}/ZorvShared/Connections/ConnectionCredential.cpp
    ${PROJECT_SOURCE_DIR}/ZorvShared/Connections/ConnectionProfile.cpp
    ${PROJECT_SOURCE_DIR}/ZorvShared/Connections/SSHConfigImporter.cpp
    ${PROJECT_SOURCE_DIR}/ZorvShared/Connections/SSHProfileSettings.cpp
    ${PROJECT_SOURCE_DIR}/ZorvShared/Text/UnicodeText.cpp
    ${PROJECT_SOURCE_DIR}/ZorvShared/Wire/Coding.cpp
    ${PROJECT_SOURCE_DIR}/ZorvShared/Wire/Json.cpp
    ${PROJECT_SOURCE_DIR}/ZorvShared/Wire/LosslessJSONValue.cpp
    ${PROJECT_SOURCE_DIR}/Platform/Encoding.cpp
    ${PROJECT_SOURCE_DIR}/Platform/Files.cpp
    ${PROJECT_SOURCE_DIR}/Platform/SecretBytes.cpp)
add_executable(fuzz_connections ${CMAKE_CURRENT_LIST_DIR}/ConnectionsFuzzer.cpp ${ZORV_FUZZ_CONNECTIONS_SOURCES})
target_include_directories(fuzz_connections PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_connections PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_connections PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_connections PRIVATE nlohmann_json::nlohmann_json ICU::uc OpenSSL::Crypto zorv_settings)
add_test(NAME fuzz_connections_seeds
         COMMAND fuzz_connections -runs=0 ${CMAKE_CURRENT_LIST_DIR}/connections-seeds)

# The VNC rectangle decoders, compiled into the target like the wire decoders above; seeds in
# tests/fuzz/rfb-seeds (made by tests/fuzz/make_rfb_seeds.py).
find_package(ZLIB REQUIRED)
add_executable(fuzz_rfb_decoder ${CMAKE_CURRENT_LIST_DIR}/RFBDecoderFuzzer.cpp
               ${PROJECT_SOURCE_DIR}/ZorvShared/Viewers/RFBTypes.cpp
               ${PROJECT_SOURCE_DIR}/ZorvShared/Viewers/RFBFrameBuffer.cpp
               ${PROJECT_SOURCE_DIR}/ZorvShared/Viewers/RFBRectangleDecoder.cpp
               ${PROJECT_SOURCE_DIR}/ZorvShared/Viewers/RFBRectangleDecoderZRLE.cpp)
target_include_directories(fuzz_rfb_decoder PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_rfb_decoder PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_rfb_decoder PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_rfb_decoder PRIVATE ZLIB::ZLIB zorv_settings)
add_test(NAME fuzz_rfb_decoder_seeds COMMAND fuzz_rfb_decoder -runs=0 ${CMAKE_CURRENT_LIST_DIR}/rfb-seeds)

# The agents' chat frames (OpenClaw gateway, Hermes structured chat), with the few sources they need.
#   build-fuzz/tests/fuzz_chat_wire_format -max_total_time=60 /tmp/corpus tests/fuzz/chat-seeds
add_executable(fuzz_chat_wire_format ${CMAKE_CURRENT_LIST_DIR}/ChatWireFormatFuzzer.cpp
               ${PROJECT_SOURCE_DIR}/ZorvAI/Chat/ZorvAIChatWireFormat.cpp
               ${PROJECT_SOURCE_DIR}/ZorvAI/Chat/ZorvAIChatWireFormatHermes.cpp
               ${PROJECT_SOURCE_DIR}/ZorvAI/Chat/ZorvAIChatEvent.cpp
               ${PROJECT_SOURCE_DIR}/Platform/Crypto.cpp
               ${PROJECT_SOURCE_DIR}/Platform/Encoding.cpp)
target_include_directories(fuzz_chat_wire_format PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_chat_wire_format PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_chat_wire_format PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_chat_wire_format PRIVATE nlohmann_json::nlohmann_json OpenSSL::Crypto zorv_settings)
add_test(NAME fuzz_chat_wire_format_seeds
         COMMAND fuzz_chat_wire_format -runs=0 ${CMAKE_CURRENT_LIST_DIR}/chat-seeds)

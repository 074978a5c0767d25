# The libraries of the Windows program, as scripts/windows_libraries.sh
# builds them into KESTRIX_WINDOWS_PREFIX: static, under the names the Linux
# build finds them by, so that the folders link them the same way.
if(NOT KESTRIX_WINDOWS_PREFIX OR NOT EXISTS "${KESTRIX_WINDOWS_PREFIX}/lib/libcurl.a")
  message(FATAL_ERROR "KESTRIX_WINDOWS_PREFIX must name the libraries that scripts/windows_libraries.sh builds")
endif()
set(prefix "${KESTRIX_WINDOWS_PREFIX}")

function(kestrix_windows_library target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include")
endfunction()

kestrix_windows_library(PkgConfig::YAML libyaml.a)
set_property(TARGET PkgConfig::YAML APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS YAML_DECLARE_STATIC)

kestrix_windows_library(PkgConfig::PCRE2 libpcre2-8.a)
set_property(TARGET PkgConfig::PCRE2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)
kestrix_windows_library(pugixml::pugixml libpugixml.a)

# libcurl with Schannel: Windows' own TLS and certificate store.
kestrix_windows_library(CURL::libcurl libcurl.a)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  ws2_32 crypt32 bcrypt secur32 advapi32 normaliz iphlpapi)

kestrix_windows_library(GTest::gtest libgtest.a)
kestrix_windows_library(GTest::gtest_main libgtest_main.a)
set_property(TARGET GTest::gtest_main APPEND PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)

# Header-only libraries.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include")
# cpp-httplib over Winsock.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/third_party/cpp-httplib"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")

# The licence texts of the libraries the program holds, for the package.
set(KESTRIX_WINDOWS_LICENSES_DIR "${prefix}/licenses")

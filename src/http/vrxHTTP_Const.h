// Message texts of the HTTP components and the name of the sign-in page resource.
#pragma once

namespace vrx {

inline constexpr const char* VRX_HTML_OAUTH2_AUTHORIZATION = "VRX_HTML_OAUTH2_AUTHORIZATION";

inline constexpr const char* S_ERROR_CANNOT_OPEN_WEBBROWSER = "WebBrowser cannot be opened.";
inline constexpr const char* S_ERROR_AUTHENTICATION_URL_IS_EMPTY = "Authentication URL must not be empty.";
inline constexpr const char* S_ERROR_TOKEN_URL_IS_EMPTY = "Token URL must not be empty.";
inline constexpr const char* S_ERROR_CLIENT_ID_IS_EMPTY = "Client ID must not be empty.";
// Worded for this system's own HTTP stack; %s is the method name.
inline constexpr const char* S_ERROR_HTTP_METHOD_NOT_SUPPORTED_BY_INDY = "HTTP %s method not supported by this HTTP client.";

}  // namespace vrx

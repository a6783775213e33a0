#pragma once
// Why an asset load failed. Transport failures carry URL-error codes and
// file failures file-system codes with the values the scene store's retry
// rules are written against.
#include <string>

namespace tarn::previs {

namespace url_error {
inline constexpr int kCancelled = -999;
inline constexpr int kBadURL = -1000;
inline constexpr int kTimedOut = -1001;
inline constexpr int kUnsupportedURL = -1002;
inline constexpr int kCannotFindHost = -1003;
inline constexpr int kCannotConnectToHost = -1004;
inline constexpr int kNetworkConnectionLost = -1005;
inline constexpr int kHTTPTooManyRedirects = -1007;
inline constexpr int kZeroByteResource = -1014;
inline constexpr int kCannotParseResponse = -1017;
inline constexpr int kSecureConnectionFailed = -1200;
inline constexpr int kFileDoesNotExist = -1100;
inline constexpr int kFileIsDirectory = -1101;
inline constexpr int kNoPermissionsToReadFile = -1102;
inline constexpr int kDataLengthExceedsMaximum = -1103;
inline constexpr int kUnknown = -1;
} // namespace url_error

namespace file_error {
inline constexpr int kNoSuchFile = 4;
inline constexpr int kReadInvalidFileName = 258;
inline constexpr int kReadNoSuchFile = 260;
inline constexpr int kWriteUnknown = 512;
} // namespace file_error

struct AssetError {
    enum class Kind {
        TaskCancelled, // the waiting task was cancelled
        Http,          // the server answered outside 2xx (`status`, `url`)
        Unreadable,    // the file arrived but is not a readable model
        Url,           // transport (`code` from url_error)
        FileSystem,    // local files (`code` from file_error)
        Other,
    };
    Kind kind = Kind::Other;
    int code = 0;           // URL-error or file-system code
    int status = 0;         // HTTP status
    std::string url;        // the requested URL (Http); never put into `message`
    bool fromCache = false; // Unreadable
    std::string message;    // free of query strings

    static AssetError http(int status, std::string url);
    static AssetError unreadable(bool fromCache, std::string underlying);
    static AssetError urlError(int code, std::string message = {});
    static AssetError fileSystem(int code, std::string message);
    static AssetError cancelled();

    // "HTTP 404", "Soubor nejde přečíst: …", or the transport/file message.
    std::string description() const;
};

} // namespace tarn::previs

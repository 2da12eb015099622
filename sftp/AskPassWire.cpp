/*
 * Encodes and parses the messages between the askpass program and the relay, and holds the checks
 * on the socket's place and the token. A stream delivers a request in pieces, so the relay calls
 * the parser again with everything received so far until it reports Complete or Malformed.
 * PrivateFolderProblem serves both ends: the relay after it listens, the askpass program before it
 * connects.
 */
#include "sftp/AskPassWire.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

std::string EncodeAskPassRequest(const TAskPassRequest& request)
{
    return request.token + '\n' + std::to_string(request.prompt.size()) + '\n' + request.prompt;
}

TAskPassParse ParseAskPassRequest(const std::string& bytes, TAskPassRequest& request)
{
    const std::size_t tokenEnd = bytes.find('\n');
    if (tokenEnd == std::string::npos)
        return bytes.size() > kAskPassMaxToken ? TAskPassParse::Malformed : TAskPassParse::Incomplete;
    if (tokenEnd == 0 || tokenEnd > kAskPassMaxToken)
        return TAskPassParse::Malformed;
    const std::size_t lengthEnd = bytes.find('\n', tokenEnd + 1);
    // The difference counts the first LF too, so up to 11 length characters may wait for their LF;
    // a twelfth makes the request malformed.
    if (lengthEnd == std::string::npos)
        return bytes.size() - tokenEnd > 12 ? TAskPassParse::Malformed : TAskPassParse::Incomplete;
    std::size_t length = 0;
    const char* first = bytes.data() + tokenEnd + 1;
    const char* last = bytes.data() + lengthEnd;
    const auto [end, error] = std::from_chars(first, last, length);
    // from_chars takes no sign or leading blank, and end != last catches characters after the
    // digits, as in "5x".
    if (first == last || error != std::errc() || end != last || length > kAskPassMaxPrompt)
        return TAskPassParse::Malformed;
    // For "tok\n5\nhello" tokenEnd is 3, lengthEnd is 5 and the size 11, so have is 11 - 5 - 1 = 5
    // and the request is complete.
    const std::size_t have = bytes.size() - lengthEnd - 1;
    if (have < length)
        return TAskPassParse::Incomplete;
    if (have > length)
        return TAskPassParse::Malformed;
    request.token = bytes.substr(0, tokenEnd);
    request.prompt = bytes.substr(lengthEnd + 1);
    return TAskPassParse::Complete;
}

std::string EncodeAskPassAnswer(const std::string& answer)
{
    return "ok\n" + answer;
}

std::string EncodeAskPassCancel()
{
    return "cancel\n";
}

std::string PrivateFolderProblem(const std::string& socketPath)
{
    const std::size_t slash = socketPath.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "the socket " + socketPath + " is not in a folder of its own";
    const std::string folder = socketPath.substr(0, slash);
    struct stat st {};
    // lstat: a link to somebody else's folder is not a private folder.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the folder " + folder + " is missing or not a folder";
    if (st.st_uid != geteuid())
        return "the folder " + folder + " belongs to another user";
    // The mask includes the set-id and sticky bits, so 01700 fails as well as 0750.
    if ((st.st_mode & 07777) != 0700)
        return "the folder " + folder + " is open to other users (its mode is not 0700)";
    // The socket has to exist by now, so the relay can call this only after listen.
    if (lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return "the socket " + socketPath + " is missing or not a socket";
    if (st.st_uid != geteuid())
        return "the socket " + socketPath + " belongs to another user";
    return {};
}

bool SameToken(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the whole length instead of returning at the first one.
    unsigned char differs = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differs |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differs == 0;
}

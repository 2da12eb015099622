// How the askpass program (this program, started by ssh) and the relay of the running
// session talk over the session's private socket. Plain bytes and the C library only: the
// askpass side runs before anything of Qt is set up.
//
// Request: the token, LF, the prompt's length in decimal, LF, the prompt.
// Reply:   "ok" LF and the answer, or "cancel" LF; then the relay closes.
#pragma once

#include <cstddef>
#include <string>

// ssh's own variables and the two of ours that its environment gets.
inline constexpr char kSshAskPassVariable[] = "SSH_ASKPASS";
inline constexpr char kSshAskPassRequireVariable[] = "SSH_ASKPASS_REQUIRE";
inline constexpr char kAskPassSocketVariable[] = "SKIFFER_ASKPASS_SOCKET";
inline constexpr char kAskPassTokenVariable[] = "SKIFFER_ASKPASS_TOKEN";

// Longer prompts than this are no prompt of ssh's.
inline constexpr std::size_t kAskPassMaxPrompt = 64 * 1024;
inline constexpr std::size_t kAskPassMaxToken = 128;

struct TAskPassRequest {
    std::string token;
    std::string prompt;
};

enum class TAskPassParse { Incomplete, Malformed, Complete };

std::string EncodeAskPassRequest(const TAskPassRequest& request);
// Reads a request from what has arrived so far.
TAskPassParse ParseAskPassRequest(const std::string& bytes, TAskPassRequest& request);

// The reply for an answer, or for a question cancelled or refused.
std::string EncodeAskPassAnswer(const std::string& answer);
std::string EncodeAskPassCancel();

// What is wrong with the folder of `socketPath` as a private place for the relay's socket
// (not a folder of its own, not this user's, open to others), empty when nothing is.
std::string PrivateFolderProblem(const std::string& socketPath);

// Compares tokens in a time that does not depend on where they first differ.
bool SameToken(const std::string& a, const std::string& b);

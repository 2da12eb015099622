// The one mapping from the engine's notices to lines of the session log. The window's
// message log, the batch's log on standard error and the lines of every further
// connection of a run all say the same thing for the same notice; only their looks
// differ, and those are the faces' business.
#pragma once

#include "ftp/Ftp.h"
#include "remote/RemoteTypes.h"

#include <QString>

#include <optional>

// "Connected to host (ip: address) , waiting for welcome message" in the forms the log
// has always used: the name alone, the address alone, or both when they differ.
QString FtpConnectedText(const QString& server, const QString& address);

// The keep-alive exchanges (and the quiet time after a NOOP) are not part of the session
// the user follows: no log shows them.
bool FtpKeepAliveRunning(const TMFtp& engine);

// What the log shows of one notice of the engine, or nothing. connectedShown is the
// log's own memory: "Disconnected" follows only a "Connected to" line it showed.
std::optional<TRemoteLogLine> FtpNoticeLine(const TMFtp& engine, FtpInfo info, const QString& text, bool& connectedShown);

// An error the engine tells: its text, or nothing when it comes without one (the
// server's refusal above it in the log says it already).
// A failure of the network (refused, unreachable, timed out, unknown host) names the host
// and port the engine connects to ("127.0.0.1:21: Connection Refused").
std::optional<TRemoteLogLine> FtpErrorLine(const TMFtp& engine, FtpError error, const QString& text);
// "host:port" of where the engine connects: the proxy when one is used.
QString FtpPeerText(const TMFtp& engine);


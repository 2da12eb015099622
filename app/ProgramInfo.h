// Names and version that the command-line modes, the desktop entry and the package share.
#pragma once

#ifndef SKIFFER_VERSION
#define SKIFFER_VERSION "0.0.0"
#endif

inline constexpr const char* ProgramName = "CVSendFiles";
inline constexpr const char* ProductName = "Skiffer";
inline constexpr const char* ProgramVersion = SKIFFER_VERSION;

// The server families the engine knows. Kept apart from the engine so that the listing
// classifier and its tests need not pull the whole engine in.
#pragma once

enum TMFtpServerType {
    ftpstAutoDetect, ftpstDefault, ftpstUNIX, ftpstULTRIX, ftpstClix, ftpstChameleon,
    ftpstNCSA, ftpstQVT, ftpstBSD, ftpstSunOS, ftpstVmsMultinet, ftpstVmsUcx, ftpstMVS,
    ftpstVM, ftpstVMVPS, ftpstMSFTP, ftpstNetTerm, ftpstServU, ftpstWFTPD, ftpstWarFTPD,
    ftpstNetware, ftpstNetPresenz, ftpstOS2, ftpstHP3000, ftpstAS400
};
constexpr int ServerTypeCount = ftpstAS400 + 1;

// How a folder is listed: MLSD when the server announces MLST (Auto), or always one way.
enum class TListCommand { Auto, List, Mlsd };

// How a stored file is checked against the local one.
enum class TVerifyMode { Size, Hash, None };

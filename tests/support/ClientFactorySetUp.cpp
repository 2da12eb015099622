// The tests of the session and the faces make sessions as the program does: with the
// program's client factory, set before any test runs.
#include "ftp/FtpClientFactory.h"
#include "remote/ClientFactory.h"

namespace {

const bool factorySet = [] {
    static TFtpClientFactory ftp;
    SetClientFactory(&ftp);
    return true;
}();

}  // namespace

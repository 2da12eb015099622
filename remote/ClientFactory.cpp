/*
 * Holds one process-wide pointer that is not owned here: nothing deletes it, and setting another
 * replaces it.
 */
#include "remote/ClientFactory.h"

#include <stdexcept>

namespace {

TRemoteClientFactory* factory = nullptr;

}  // namespace

TRemoteClientFactory& ClientFactory()
{
    if (!factory)
        throw std::logic_error("no client factory was set at start-up");
    return *factory;
}

void SetClientFactory(TRemoteClientFactory* value)
{
    factory = value;
}

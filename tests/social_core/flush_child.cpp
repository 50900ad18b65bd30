// One outbox flush of a given data folder with the program's connectors: the
// process the crash test kills while the flush waits for the network.
//   social_flush_child DATABASE VAULT-FOLDER NOW
#include "TavixNet.h"
#include "TavixSocial/ConnectorFactory.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: social_flush_child DATABASE VAULT-FOLDER NOW\n");
        return 2;
    }
    TavixNet_Initialize(TavixNetConfig::Default());
    TavixSocial::Store store;
    if (!store.Open("child", argv[1]).ok)
        return 3;
    TavixSocial::CredentialVault vault;
    vault.directory = argv[2];
    const TavixSocial::FlushSummary summary = TavixSocial::FlushDueOutbox(store, vault, std::stoll(argv[3]));
    std::printf("posted %d retried %d failed %d\n", summary.posted, summary.retried, summary.failed);
    TavixNet_Shutdown();
    return 0;
}

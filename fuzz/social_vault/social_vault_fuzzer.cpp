// The credential vault's creds.dat: any file is read without harm; a store
// written into it then reads back, and every entry that could be read before
// reads the same after the file was rewritten (older scrambled values are
// sealed on the way) and after that entry was removed again.
//
// The first input byte picks the vault key: odd, a 16-byte key (hashed into the
// cipher key); even, a 32-byte key used as it is. The rest is creds.dat.
#include "FuzzSupport.h"

#include "TavixCanvas/Base64.h"
#include "TavixSocial/CredentialVault.h"
#include "tavix_test/TempDir.h"

#include <map>
#include <optional>
#include <set>

namespace {

using TavixSocial::CredentialVault;

// What Retrieve gives for an id: the text, or nothing.
std::optional<std::string> Read(const CredentialVault& vault, const std::string& id)
{
    std::string value;
    if (!vault.Retrieve(id, value))
        return std::nullopt;
    return value;
}

// The account ids the file names, decoded as the vault decodes them.
std::set<std::string> NamedIds(std::string_view file)
{
    std::set<std::string> ids;
    while (!file.empty()) {
        const std::size_t end = std::min(file.find('\n'), file.size());
        const std::string_view line = file.substr(0, end);
        file.remove_prefix(std::min(end + 1, file.size()));
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            continue;
        const std::vector<std::uint8_t> id = TavixCanvas::Base64Decode(line.substr(0, tab));
        ids.emplace(id.begin(), id.end());
    }
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tavix_test::TempDir folder;
    tavix_fuzz::Input input(data, size);
    const bool shortKey = input.Bool();
    const std::string file = input.Rest();
    folder.Write("vault.key", shortKey ? std::string("0123456789abcdef") : std::string(32, 'k'));
    folder.Write("creds.dat", file);

    CredentialVault vault;
    vault.directory = folder.Path();
    std::map<std::string, std::optional<std::string>> before;
    for (const std::string& id : NamedIds(file))
        before[id] = Read(vault, id);

    // A new entry is stored beside them and reads back.
    const std::string probe("fuzz-probe\t\n\0", 13);
    if (before.count(probe) == 0) {
        std::string error;
        FUZZ_CHECK(vault.Store(probe, std::string("secret\0value", 12), &error));
        FUZZ_CHECK(Read(vault, probe) == std::string("secret\0value", 12));
        for (const auto& [id, value] : before)
            FUZZ_CHECK(Read(vault, id) == value);
        FUZZ_CHECK(vault.Remove(probe, &error));
        FUZZ_CHECK(!Read(vault, probe).has_value());
    }

    // Removing one entry keeps all the others as they were.
    if (!before.empty()) {
        const std::string gone = before.begin()->first;
        vault.Remove(gone);
        FUZZ_CHECK(!Read(vault, gone).has_value());
        before.erase(gone);
        for (const auto& [id, value] : before)
            FUZZ_CHECK(Read(vault, id) == value);
    }
    return 0;
}

/*
 * Picks the database backend by the prefix of the address, and takes the password out of an
 * address before it is shown. An address that is neither empty nor of a known prefix ends in a
 * StoreError before anything is opened or made.
 */
#include "server/store/open_store.h"

#include <filesystem>
#include <system_error>

namespace store {

std::string shown_address(const std::string& address)
{
    const std::size_t scheme = address.find("://");
    if (scheme == std::string::npos)
        return address;
    const std::size_t authority = scheme + 3;
    const std::size_t at = address.find('@', authority);
    const std::size_t path = address.find('/', authority);
    if (at == std::string::npos || (path != std::string::npos && path < at))
        return address;
    const std::size_t colon = address.find(':', authority);
    if (colon == std::string::npos || colon > at)
        return address;
    return address.substr(0, colon) + address.substr(at);
}

std::unique_ptr<SqlStore> open_store(const std::string& database, const std::string& data_dir, Opening opening)
{
    if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0)
        return open_postgres(database, opening);
    if (database.rfind("sqlite:", 0) == 0)
        return open_sqlite(database.substr(7), opening);
    if (!database.empty())
        throw runs::StoreError("--database: '" + database + "' is neither postgresql://… nor sqlite:PATH");
    // This comes before the folder is made, so that opening only what exists leaves no empty data
    // folder behind.
    if (opening == Opening::ExistingOnly)
        return open_sqlite((std::filesystem::path(data_dir) / "runs.sqlite").string(), opening);
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        throw runs::StoreError("--data: cannot make '" + data_dir + "': " + error.message());
    return open_sqlite((std::filesystem::path(data_dir) / "runs.sqlite").string());
}

}  // namespace store

/*
 * Copies a site's store into one file from the command line, and holds the help text for doing so.
 * The work is a callable handed to store_tool: it parses the arguments, opens the store they name
 * and has it copy itself. The callable returns only 0; a bad command line leaves it as a
 * UsageError.
 */
#include "server/backup.h"

#include <iostream>

#include "cli/command_line.h"
#include "server/store/open_store.h"
#include "server/store_tool.h"
#include "server/telemetry/log.h"

namespace server {

int backup(const std::vector<std::string>& args)
{
    return store_tool("backup", [&] {
        std::string data_dir = "data", database, file;
        cli::CommandLine line;
        line.app().add_option("--data", data_dir);
        line.app().add_option("--database", database);
        line.app().add_option("FILE", file);
        line.parse_as<UsageError>(args);
        // Asked before FILE is checked, so that help alone, without a FILE, prints the usage and
        // returns 0.
        if (line.help()) {
            std::cout << backup_usage();
            return 0;
        }
        if (file.empty())
            throw UsageError("into which file?");
        const auto store = store::open_store(database, data_dir, store::Opening::ExistingOnly);
        // The log line and the message come after the copy, so one that throws is not reported as
        // done.
        store->backup_to(file);
        telemetry::log_info("backed up", {{"file", file}});
        std::cout << "backed up the runs into " << file << '\n';
        return 0;
    });
}

std::string backup_usage()
{
    return "usage: bitrot-server backup [--data DIR | --database sqlite:PATH] FILE\n"
           "Copies the SQLite store, as it stands at one moment, into FILE while the\n"
           "servers go on (SQLite's online backup; never copy the file itself: the\n"
           "latest runs are in its write-ahead log). The copy is one file: start a\n"
           "server on it with --database sqlite:FILE, or stop the servers and put it in\n"
           "place of runs.sqlite (removing runs.sqlite-wal and runs.sqlite-shm). For\n"
           "PostgreSQL it says which pg_dump and pg_restore commands to run.\n";
}

}  // namespace server

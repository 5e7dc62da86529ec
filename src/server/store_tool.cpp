/*
 * Runs a store command's work and turns the exceptions named here into one refusal on standard
 * error and an exit status, 2 or 1. An exception of another type passes through to the caller.
 */
#include "server/store_tool.h"

#include <iostream>

#include "cli/command_line.h"
#include "server/runs/service.h"
#include "server/store/open_store.h"

namespace server {

int store_tool(const std::string& tool, const std::function<int()>& work)
{
    // Takes the base class by reference: what() is virtual, so the thrown type's own text is
    // printed.
    const auto said = [&](const std::exception& error, int status) {
        std::cerr << "bitrot-server " << tool << ": " << error.what() << '\n';
        return status;
    };
    try {
        return work();
    } catch (const UsageError& error) {
        std::cerr << cli::refusal("bitrot-server " + tool, error.what());
        return 2;
    } catch (const runs::Refusal& refusal) {
        return said(refusal, 2);
    } catch (const store::NoStore& error) {
        return said(error, 2);
    } catch (const store::BackupElsewhere& error) {
        return said(error, 1);
    } catch (const runs::StoreError& error) {
        return said(error, 1);
    }
}

}  // namespace server

// libFuzzer target for the runs site's publishing: every input, as it is and
// with its checks rewritten (so mutations reach the ticks behind them), goes
// through the server's publish function with its real verifier and store, as
// an upload's body does once the network has read it. A refusal is an
// answer; anything else (a crash, another exception, a hang) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/format.h"
#include "server/runs/names.h"
#include "server/runs/service.h"
#include "server/store/open_store.h"
#include "server/verifier/verifiers.h"

namespace {

void publish(runs::Service& service, const std::vector<unsigned char>& bytes)
{
    // As the name's owner, with the key its first publication claimed it for.
    static const std::string key_hash = runs::name_key_hash(runs::new_name_key());
    try {
        service.publish({runs::checked_name("fuzzer"), key_hash, "127.0.0.1"}, bytes);
    } catch (const runs::Refusal&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto store = store::open_sqlite(":memory:");
    static verifier::InProcessVerifier verifier;
    static runs::Service service(*store, verifier, "fuzz", 4 * 1024 * 1024, runs::utc_now);
    std::vector<unsigned char> bytes(data, data + size);
    publish(service, bytes);
    demo::rewrite_checks(bytes.data(), bytes.size());
    publish(service, bytes);
    return 0;
}

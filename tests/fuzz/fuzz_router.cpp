// libFuzzer target for the runs site's HTTP edge: each input is cut into a
// method, an address and headers (lines of "name: value") and a body, and
// goes through the router as a request the network has read, admission
// first. Every answer is a response; an exception that leaves the router,
// a crash or a hang is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/crypto.h>

#include "server/http/router.h"
#include "server/store/open_store.h"
#include "server/verifier/verifiers.h"

namespace {

// The next line of `text` from `at`, without its end.
std::string line(const std::string& text, std::size_t& at)
{
    const std::size_t end = text.find('\n', at);
    std::string taken = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The publication worker may still hash a recording when the fuzzer
    // exits; OpenSSL's own clean-up at exit would free what it is using.
    [[maybe_unused]] static const int openssl = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    static const auto store = store::open_sqlite(":memory:");
    static verifier::InProcessVerifier verifier;
    static runs::Service service(*store, verifier, "fuzz", 4 * 1024 * 1024, runs::utc_now);
    static runs::Publications publications(service, *store, [] {
        runs::QueueSettings queue;
        queue.workers = 1;
        queue.publish_per_minute = 0;
        queue.verify_seconds_per_hour = 0;
        return queue;
    }());
    static http_edge::Router router(service, publications,
                                    {{}, std::chrono::milliseconds(0), {*runs::AddressRange::parse("10.0.0.0/8")}});

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    http_edge::Request request;
    request.method = line(text, at);
    request.target = line(text, at);
    request.peer = line(text, at);
    for (std::string header = line(text, at); !header.empty(); header = line(text, at)) {
        const std::size_t colon = header.find(':');
        request.headers[header.substr(0, colon)] = colon == std::string::npos ? "" : header.substr(colon + 1);
    }
    request.body.assign(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
    http_edge::BeforeBody plan = router.before_body(request);
    if (plan.answer)
        return 0;
    http_edge::Reply reply = router.handle(request, std::move(plan.upload));
    if (reply.from_store)
        reply.from_store();
    if (reply.publish)
        reply.publish([](const std::optional<http_edge::Response>&) {});
    return 0;
}

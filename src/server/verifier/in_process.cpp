/*
 * Replays one recording in the calling process and turns the result into the runs logic's
 * Verification. worker_main wraps that for a child process: it reads the recording from standard
 * input and prints one JSON object, which ChildVerifier::run_child parses back.
 */
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>

#include "demo/reader.h"
#include "server/verifier/verifiers.h"
#include "verify/verify.h"

namespace verifier {
namespace {

runs::System system_of(RandomGenerator generator)
{
    switch (generator) {
    case RandomGenerator::Microsoft: return runs::System::Windows;
    case RandomGenerator::Musl: return runs::System::Web;
    // The server runs on glibc: its own generator is Linux's.
    case RandomGenerator::Native:
    case RandomGenerator::Glibc: return runs::System::Linux;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when one is added.
    return runs::System::Linux;
}

}  // namespace

runs::Verification InProcessVerifier::verify(const std::vector<unsigned char>& recording)
{
    runs::Verification verification;
    demo::Recording read;
    try {
        read = demo::parse_recording("recording", recording);
    } catch (const demo::BadRecording& error) {
        verification.outcome = runs::Verification::Outcome::Unreadable;
        verification.message = error.what();
        return verification;
    }
    // Seed, world and system are taken here because `read` is moved into the replay below.
    verification.seed = read.seed;
    if (read.world)
        verification.world = read.seed;
    // A world recording has its seed as the world too, and is tied to no one system's generator.
    verification.system = read.world ? runs::System::Any : system_of(read.generator);
    // Only the verdict is wanted: a recording is judged by its first tick out of sync.
    const verify::Report report = verify::verify(std::move(read), nullptr, verify::Until::FirstMismatch);
    verification.outcome = report.verdict.status == 0 ? runs::Verification::Outcome::InSync
                                                      : runs::Verification::Outcome::OutOfSync;
    verification.message = report.verdict.line;
    verification.ticks = report.ticks;
    verification.goal_tick = report.goal_tick;
    verification.ended = report.ended;
    return verification;
}

int worker_main()
{
    const std::vector<unsigned char> recording(std::istreambuf_iterator<char>(std::cin), {});
    const runs::Verification verification = InProcessVerifier().verify(recording);
    // The keys and the outcome's number must match what run_child reads. It looks up each key with
    // at(), so a missing goal or world is sent as null rather than left out.
    nlohmann::json out = {
        {"outcome", static_cast<int>(verification.outcome)},
        {"message", verification.message},
        {"ticks", verification.ticks},
        {"goal_tick", verification.goal_tick ? nlohmann::json(*verification.goal_tick) : nlohmann::json(nullptr)},
        {"seed", verification.seed},
        {"world", verification.world ? nlohmann::json(*verification.world) : nlohmann::json(nullptr)},
        {"system", runs::system_name(verification.system)},
        {"ended", verification.ended},
    };
    std::cout << out.dump() << '\n';
    // An unreadable or out-of-sync recording still exits 0, since that is a verdict; 1 means the
    // answer could not be written, which run_child reports as a failed replay.
    return std::cout.flush() ? 0 : 1;
}

}  // namespace verifier

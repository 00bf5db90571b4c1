// The things a person can ask kivo to do, named once for both front ends.
#pragma once

namespace kivo {

enum class Intent {
    Run,
    DryRun,
    Register,
    Restore,
    Status,
    Unregister,
    Sessions,
    Verify,
    Repair,  // a verification that puts the copies it finds failing in doubt
    Explain,
    ListFiles,  // ls, diff and find: the catalog only
    Diff,
    Find,
    Setup,       // the configuration written with an archive folder (command line only)
    Schedule,    // the per-user timer set up, removed or shown (command line only)
    Forget,      // sessions dropped by keep rules, and their copies
    PlanForget,  // what Forget would drop, nothing written
    Copy,        // the archive copied off-site (its id and staging folders are written)
    ChangePassword,  // every copy of a repository sealed again with a new password
};

// Whether the intent writes to the archive folder, the catalog or the
// configuration, and so holds the archive folder's lock while it runs.
constexpr bool intent_writes(Intent intent) {
    switch (intent) {
        case Intent::Run:
        case Intent::Register:
        case Intent::Restore:
        case Intent::Unregister:
        case Intent::Repair:
        case Intent::Setup:
        case Intent::Forget:
        case Intent::Copy:
        case Intent::ChangePassword:
            return true;
        case Intent::DryRun:
        case Intent::Status:
        case Intent::Sessions:
        case Intent::Verify:
        case Intent::Explain:
        case Intent::ListFiles:
        case Intent::Diff:
        case Intent::Find:
        case Intent::Schedule:
        case Intent::PlanForget:
            return false;
    }
    return true;
}

}  // namespace kivo

// What the last steps of an installation achieved, for the summary and the
// result file: one bit per step that can fail without stopping the run. The
// steps that learn it return it; the run keeps the whole.
#pragma once

enum class InstallStep : unsigned {
  agent_started = 1u << 0,
  module_built = 1u << 1,
  module_loaded = 1u << 2,
};

// A set of InstallSteps. An installation starts with every step counted as
// done; a step that fails takes its bit away.
class InstallResult {
 public:
  constexpr InstallResult() = default;
  constexpr InstallResult(InstallStep step) : bits_(static_cast<unsigned>(step)) {}
  static constexpr InstallResult all() {
    return InstallResult(InstallStep::agent_started) | InstallStep::module_built | InstallStep::module_loaded;
  }

  constexpr bool has(InstallStep step) const { return (bits_ & static_cast<unsigned>(step)) != 0; }
  constexpr bool complete() const { return bits_ == all().bits_; }
  constexpr void set(InstallStep step, bool done) {
    if (done)
      bits_ |= static_cast<unsigned>(step);
    else
      bits_ &= ~static_cast<unsigned>(step);
  }
  constexpr InstallResult operator|(InstallResult other) const { return from_bits(bits_ | other.bits_); }
  constexpr bool operator==(const InstallResult&) const = default;

  // The bits as the summary's rules combine them (bit 0 agent started, bit
  // 1 module built, bit 2 module loaded).
  constexpr unsigned bits() const { return bits_; }
  static constexpr InstallResult from_bits(unsigned bits) {
    InstallResult result;
    result.bits_ = bits & 7u;
    return result;
  }

 private:
  unsigned bits_ = 0;
};

constexpr InstallResult operator|(InstallStep a, InstallStep b) { return InstallResult(a) | b; }

// The steps' bits and the two warnings the service start can raise. The
// warnings are byte flags, as the summary's rules test them against the bits.
struct InstallOutcome {
  InstallResult steps = InstallResult::all();
  unsigned char firewall_detected = 0;   // a packet filter was found after the agent started
  unsigned char mms_restart_failed = 0;  // the management service did not report running
};

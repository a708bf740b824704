/*
 * Turns a PrivacyLossDistribution into bytes and back: tag, version, two presence flags, the
 * remove Pmf, the optional add Pmf, the optional Gaussian source, two Monte Carlo fields, then a
 * 64-bit siphash13 digest of every byte before it. Integers are stored least significant byte
 * first and doubles as their bit patterns. Writer appends fields and finish seals them with the
 * digest. On decoding, opened checks tag, version and digest and reads the flags; then Reader
 * takes the fields in the order Writer wrote them, validates each Pmf, and refuses leftover bytes.
 */
#include "pld/state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/saturating.hpp"
#include "base/siphash.hpp"

namespace kesto {

namespace {

// The eight bytes every state starts with; opened compares them before anything else is read.
constexpr char kMagic[8] = {'K', 'E', 'S', 'T', 'O', 'P', 'L', 'D'};
// Stored in the four bytes after the tag; decoding refuses any other value.
constexpr std::uint32_t kVersion = 1;
// How far a stored mass, or the total, may stray outside [0, 1]: round-off of composition, nothing more.
constexpr double kMassSlack = 1e-6;
// A loss L weighs e^-L as much under the other distribution, so a mass above the
// smallest double at a loss below ln(2^-1074) would weigh more than 1 there: below
// this loss a PLD holds round-off, never mass (a forged offset moves all of it there).
constexpr double kLowestReachableLoss = -745.0;

// Appends fields to one growing string in call order; finish must come last, since it hashes
// everything written so far and hands the string over.
class Writer {
public:
    void bytes(const void* data, std::size_t size) { out_.append(static_cast<const char*>(data), size); }
    void u64(std::uint64_t value) {
        // Byte b holds bits 8b to 8b+7, whatever the host byte order, matching
        // Reader::little_endian.
        for (int b = 0; b < 8; ++b) out_.push_back(static_cast<char>(value >> (8 * b)));
    }
    void u32(std::uint32_t value) {
        for (int b = 0; b < 4; ++b) out_.push_back(static_cast<char>(value >> (8 * b)));
    }
    void u8(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    // The raw bits, so NaN payloads and signed zeros come back exactly.
    void f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }

    // The field order here must match Reader::pmf exactly; the mass count precedes the masses so
    // the reader can size its vector.
    void pmf(const Pmf& p) {
        f64(p.discretization);
        i64(p.offset);
        f64(p.infinity_mass);
        f64(p.neg_infinity_mass);
        u64(p.max_grid_size);
        f64(p.upper_tail_budget);
        f64(p.lower_tail_budget);
        u64(p.probs.size());
        for (const double value : p.probs) f64(value);
    }

    std::string finish() {
        const auto* data = reinterpret_cast<const std::uint8_t*>(out_.data());
        // Keys 0 and 0; opened recomputes the hash over the same span, every byte before these
        // eight.
        u64(siphash13(0, 0, std::span<const std::uint8_t>(data, out_.size())));
        return std::move(out_);
    }

private:
    std::string out_;
};

PldError invalid(const std::string& reason) { return PldError::invalid_parameter("Pld state " + reason); }

// Reads fields in order; a read past the end fails the whole decoding.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool u64(std::uint64_t& value) { return little_endian(value); }
    bool u32(std::uint32_t& value) { return little_endian(value); }
    bool u8(std::uint8_t& value) {
        if (remaining() < 1) return false;
        value = bytes_[at_++];
        return true;
    }
    bool f64(double& value) {
        std::uint64_t bits = 0;
        if (!u64(bits)) return false;
        value = std::bit_cast<double>(bits);
        return true;
    }
    bool i64(std::int64_t& value) {
        std::uint64_t bits = 0;
        if (!u64(bits)) return false;
        value = static_cast<std::int64_t>(bits);
        return true;
    }
    std::size_t remaining() const { return bytes_.size() - at_; }

    // Reads the fields in Writer::pmf's order, then the masses, then checks the whole Pmf;
    // direction only names it in error messages.
    Result<Pmf> pmf(const char* direction) {
        Pmf p;
        std::uint64_t size = 0;
        if (!(f64(p.discretization) && i64(p.offset) && f64(p.infinity_mass) && f64(p.neg_infinity_mass) &&
              u64(p.max_grid_size) && f64(p.upper_tail_budget) && f64(p.lower_tail_budget) && u64(size))) {
            return fail(truncated());
        }
        // Checked against the bytes present before anything is allocated.
        if (size > remaining() / 8) return fail(truncated());
        p.probs.resize(static_cast<std::size_t>(size));
        // These reads cannot run out: the check above leaves 8 bytes per mass, so 100 remaining
        // bytes allow at most 12 masses.
        for (double& value : p.probs) f64(value);
        KESTO_TRY(check(p, direction));
        return p;
    }

    static PldError truncated() { return invalid("is truncated"); }

private:
    // An unsigned integer stored least significant byte first.
    template <class Unsigned>
    bool little_endian(Unsigned& value) {
        if (remaining() < sizeof(Unsigned)) return false;
        value = 0;
        // Unsigned{} widens the byte first, so a shift of up to 56 bits happens in the full width
        // instead of in int.
        for (std::size_t b = 0; b < sizeof(Unsigned); ++b) value |= Unsigned{bytes_[at_ + b]} << (8 * b);
        at_ += sizeof(Unsigned);
        return true;
    }

    // A probability, up to the round-off a composition leaves (FFT round-off leaves
    // masses a little below 0 or above what they should be; unions of charged
    // infinity masses are not all clamped to 1).
    static bool is_mass(double value) { return value >= -kMassSlack && value <= 1.0 + kMassSlack; }

    // Refuses a bad step, a zero grid limit, infinity masses or budgets out of range, an index
    // range past 64 bits or non-finite end losses; masses and their total get kMassSlack of
    // round-off.
    static Status check(const Pmf& p, const char* direction) {
        const std::string where = std::string("has an invalid ") + direction + " distribution: ";
        if (!(std::isfinite(p.discretization) && p.discretization > 0.0)) return fail(invalid(where + "grid step"));
        if (p.max_grid_size == 0) return fail(invalid(where + "grid-size limit"));
        if (!(is_mass(p.infinity_mass) && p.infinity_mass >= 0.0) ||
            !(is_mass(p.neg_infinity_mass) && p.neg_infinity_mass >= 0.0)) {
            return fail(invalid(where + "infinity mass"));
        }
        // Budgets are at most 1 when they are set (with_tail_budgets).
        if (!(p.upper_tail_budget >= 0.0 && p.upper_tail_budget <= 1.0) ||
            !(p.lower_tail_budget >= 0.0 && p.lower_tail_budget <= 1.0)) {
            return fail(invalid(where + "tail budget"));
        }
        // Summed in WideIndex so that offset plus size cannot wrap; an offset near the int64
        // maximum with many masses is refused here.
        const WideIndex last = static_cast<WideIndex>(p.offset) + static_cast<WideIndex>(p.probs.size());
        if (last > std::numeric_limits<std::int64_t>::max()) return fail(invalid(where + "grid offset"));
        const bool finite_losses =
            p.probs.empty() || (std::isfinite(p.loss_at_index(0)) && std::isfinite(p.loss_at_index(p.probs.size() - 1)));
        if (!finite_losses) return fail(invalid(where + "loss range (a loss is not finite)"));
        double total = 0.0;
        double unreachable = 0.0;
        for (std::size_t i = 0; i < p.probs.size(); ++i) {
            const double value = p.probs[i];
            if (!is_mass(value)) return fail(invalid(where + "mass"));
            total += value;
            // Only positive masses count, so stored zeros or slightly negative round-off at such
            // losses never fail the check.
            if (value > 0.0 && p.loss_at_index(i) < kLowestReachableLoss) unreachable += value;
        }
        if (!(total <= 1.0 + kMassSlack)) return fail(invalid(where + "total mass"));
        if (!(unreachable <= kMassSlack)) return fail(invalid(where + "mass at losses no distribution reaches"));
        return {};
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::string encode_state(const PrivacyLossDistribution& pld) {
    Writer out;
    out.bytes(kMagic, sizeof kMagic);
    out.u32(kVersion);
    out.u8(pld.add ? 1 : 0);
    out.u8(pld.gaussian_source ? 1 : 0);
    out.pmf(pld.remove);
    if (pld.add) out.pmf(*pld.add);
    if (pld.gaussian_source) {
        out.f64(pld.gaussian_source->sigma);
        out.f64(pld.gaussian_source->tail_probability);
    }
    out.f64(pld.estimation_failure_probability);
    out.f64(pld.mc_resolution);
    return out.finish();
}

namespace {

struct Opened {
    Reader in;  // at the first distribution
    bool has_add;
    bool has_source;
};

// The tag, version, digest and flags of a state checked; the reader stands after them.
Result<Opened> opened(std::span<const std::uint8_t> bytes) {
    // At least the tag, the four-byte version and the eight-byte digest must be present, so the
    // fixed reads below cannot fail.
    if (bytes.size() < sizeof kMagic + 4 + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        return fail(invalid("is not from this library"));
    }
    // The digest covers everything except its own last eight bytes.
    const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 8);
    Reader digest_reader(bytes.last(8));
    std::uint64_t digest = 0;
    digest_reader.u64(digest);

    Reader in(body.subspan(sizeof kMagic));
    std::uint32_t version = 0;
    in.u32(version);
    if (version != kVersion) {
        return fail(invalid("has format version " + std::to_string(version) + "; this library reads version " +
                            std::to_string(kVersion)));
    }
    // The version is checked before the digest, so a state of another format reports its version,
    // not a checksum mismatch.
    if (siphash13(0, 0, body) != digest) return fail(invalid("is damaged (checksum mismatch)"));

    std::uint8_t has_add = 0;
    std::uint8_t has_source = 0;
    if (!in.u8(has_add) || !in.u8(has_source)) return fail(Reader::truncated());
    // Each flag must be exactly 0 or 1; any other byte is refused.
    if (has_add > 1 || has_source > 1) return fail(invalid("has invalid flags"));
    // The returned reader keeps its position and still views the caller's bytes, so those must
    // outlive the decoding.
    return Opened{in, has_add == 1, has_source == 1};
}

}  // namespace

Result<PrivacyLossDistribution> decode_state(std::span<const std::uint8_t> bytes) {
    // The reads follow encode_state's order: remove, then add and source only when their flags are
    // set.
    auto [in, has_add, has_source] = KESTO_TRY(opened(bytes));
    PrivacyLossDistribution pld;
    auto remove = KESTO_TRY(in.pmf("remove"));
    pld.remove = std::move(remove);
    if (has_add) {
        auto add = KESTO_TRY(in.pmf("add"));
        pld.add = std::move(add);
    }
    if (has_source) {
        GaussianSource source{};
        if (!in.f64(source.sigma) || !in.f64(source.tail_probability)) return fail(Reader::truncated());
        if (!(std::isfinite(source.sigma) && source.sigma > 0.0) ||
            !(source.tail_probability >= 0.0 && source.tail_probability <= 0.5)) {
            return fail(invalid("has an invalid Gaussian source"));
        }
        pld.gaussian_source = source;
    }
    // These two fields sit just before the digest, which body already excludes.
    if (!in.f64(pld.estimation_failure_probability) || !in.f64(pld.mc_resolution)) return fail(Reader::truncated());
    if (!(pld.estimation_failure_probability >= 0.0 && pld.estimation_failure_probability <= 1.0) ||
        !(pld.mc_resolution >= 0.0 && pld.mc_resolution <= 1.0)) {
        return fail(invalid("has invalid Monte Carlo metadata"));
    }
    // Any byte left between the last field and the digest makes the state invalid.
    if (in.remaining() != 0) return fail(invalid("has trailing data"));
    return pld;
}

}  // namespace kesto

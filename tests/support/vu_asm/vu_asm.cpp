/*
 * Assembles VU program text into 64-bit slots, each an upper and a lower 32-bit word. assemble()
 * first strips comments and gives every label the byte address of its slot, then encodes line by
 * line, so branches can refer to labels further down. assembleLine() takes off the "!" flags,
 * splits the rest at "|" and hands the halves to assembleUpper() and assembleLower(). Bad input
 * found on the way ends in fail(), which throws std::invalid_argument quoting the line. place()
 * then copies slots into code memory, and transformAndKickProgram() produces source text for
 * assemble().
 */
#include "vu_asm.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace vutest {
namespace {

// Never returns, so callers can go on as if the checked condition holds and need no return value
// after it.
[[noreturn]] void fail(const std::string& line, const std::string& why)
{
    throw std::invalid_argument("vu asm: " + why + " in \"" + line + "\"");
}

std::string trim(std::string s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The lambda takes unsigned char because tolower is undefined for negative char values.
std::string lowerCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An empty last piece is dropped, so "" gives no operands and "vi1," gives one. An empty piece
// before a comma is kept and counts as an operand: "vi1,,vi2" gives three.
std::vector<std::string> splitOperands(const std::string& s)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ',') {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!trim(cur).empty())
        out.push_back(trim(cur));
    return out;
}

// Holds references, so it must not outlive the assembleLine() call that builds it. assembleSlot()
// leads to a null labels pointer, assemble() to the finished map.
struct Context {
    const std::string& line;
    std::uint32_t pc;                                   // byte address of this slot
    const std::map<std::string, std::uint32_t>* labels; // null in the first pass
};

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, while "010" gives 8. A
// value too big for long is clamped by strtol, so the callers' range checks still reject it.
long parseNumber(const Context& c, const std::string& s)
{
    if (s.empty())
        fail(c.line, "missing number");
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 0);
    if (*end != '\0')
        fail(c.line, "bad number '" + s + "'");
    return v;
}

// "vf12", "vf12x" (lane suffix returned through lane, -1 when absent).
unsigned parseReg(const Context& c, const std::string& s, const char* prefix, int* lane = nullptr)
{
    // For "vf12x" with prefix "vf", the digits give 12 and the suffix gives lane 0; lanes count x,
    // y, z, w as 0 to 3. A caller that passes no lane pointer refuses suffixes altogether.
    const std::string t = lowerCase(s);
    const std::size_t n = std::strlen(prefix);
    if (t.compare(0, n, prefix) != 0)
        fail(c.line, std::string("expected ") + prefix + " register, got '" + s + "'");
    std::size_t k = n;
    unsigned v = 0;
    if (k >= t.size() || !std::isdigit(static_cast<unsigned char>(t[k])))
        fail(c.line, "bad register '" + s + "'");
    while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])))
        v = v * 10 + static_cast<unsigned>(t[k++] - '0');
    // 31 is the largest number that fits the 5-bit register fields; a larger one would spill into
    // the neighbouring bits.
    if (v > 31)
        fail(c.line, "register out of range '" + s + "'");
    if (lane)
        *lane = -1;
    if (k < t.size()) {
        // The suffix must be one letter and the last character, so "vf5xy" is refused.
        if (!lane || k + 1 != t.size() || std::string("xyzw").find(t[k]) == std::string::npos)
            fail(c.line, "bad register '" + s + "'");
        *lane = static_cast<int>(std::string("xyzw").find(t[k]));
    }
    return v;
}

// Builds the 4-bit lane mask with x as the highest bit: x is 8, y 4, z 2 and w 1, so "xyz" gives
// 0xE. No suffix selects all four lanes. The order of the letters does not matter.
unsigned parseDest(const Context& c, const std::string& s)
{
    if (s.empty())
        return 0xF;
    unsigned d = 0;
    for (char ch : s) {
        const auto p = std::string("xyzw").find(ch);
        if (p == std::string::npos)
            fail(c.line, "bad dest '" + s + "'");
        d |= 8u >> p;
    }
    return d;
}

// "imm(viN)" or "(viN)"
void parseMem(const Context& c, const std::string& s, long& imm, unsigned& reg)
{
    // "2(vi3)" gives imm 2 and reg 3, and "(vi3)" gives imm 0. The offset's range is left to the
    // caller, since the instructions differ in what they can hold.
    const auto open = s.find('('), close = s.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        fail(c.line, "bad memory operand '" + s + "'");
    const std::string off = trim(s.substr(0, open));
    imm = off.empty() ? 0 : parseNumber(c, off);
    reg = parseReg(c, trim(s.substr(open + 1, close - open - 1)), "vi");
}

// A branch target: a label or a signed slot offset from the slot after the branch.
long parseTarget(const Context& c, const std::string& s)
{
    // A leading digit or sign means a numeric offset, so a label must not start with one.
    if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+'))
        return parseNumber(c, s);
    // Without a label map the offset is a placeholder 0, which lets assembleSlot() encode a branch
    // to a name it cannot resolve.
    if (!c.labels)
        return 0;
    const auto found = c.labels->find(s);
    if (found == c.labels->end())
        fail(c.line, "unknown label '" + s + "'");
    // Both addresses are multiples of 8, so the division is exact. A branch at byte 144 to a label
    // at 56 gives (56 - 144 - 8) / 8 = -12 slots. The casts to signed come first because a
    // backward distance would wrap in unsigned arithmetic.
    return (static_cast<long>(found->second) - static_cast<long>(c.pc) - 8) / 8;
}

// Callers check the count before they index ops, so a short operand list is reported with its
// source line and not as std::out_of_range from at().
void need(const Context& c, const std::vector<std::string>& ops, std::size_t n)
{
    if (ops.size() != n)
        fail(c.line, "expected " + std::to_string(n) + " operands");
}

// Tells assembleUpper() how to read and encode one mnemonic. index is the whole low 6-bit opcode
// when special is false; when it is true, index is split over two bit fields. pattern names the
// registers to parse, in operand order.
struct UpperForm {
    bool special;
    unsigned index;
    enum Pattern { FdFsFt, FdFs, AccFsFt, AccFs, FtFs, FsFt, None } pattern;
};

// Every upper mnemonic, with bc forms expanded.
const std::map<std::string, UpperForm>& upperForms()
{
    // Built on the first call and shared afterwards; callers get a const reference to the same
    // map.
    static const std::map<std::string, UpperForm> forms = [] {
        std::map<std::string, UpperForm> m;
        const char* lanes = "xyzw";
        // Adds four names with consecutive indices: bc("mul", false, 0x18, ...) makes mulx 0x18,
        // muly 0x19, mulz 0x1A and mulw 0x1B. Each base index is a multiple of four, so the low
        // two bits are the lane.
        auto bc = [&](const std::string& base, bool special, unsigned index, UpperForm::Pattern p) {
            for (unsigned k = 0; k < 4; ++k)
                m[base + lanes[k]] = UpperForm{special, index + k, p};
        };
        bc("add", false, 0x00, UpperForm::FdFsFt);
        bc("sub", false, 0x04, UpperForm::FdFsFt);
        bc("madd", false, 0x08, UpperForm::FdFsFt);
        bc("msub", false, 0x0C, UpperForm::FdFsFt);
        bc("max", false, 0x10, UpperForm::FdFsFt);
        bc("mini", false, 0x14, UpperForm::FdFsFt);
        bc("mul", false, 0x18, UpperForm::FdFsFt);
        // In the q and i forms the mnemonic itself says that the last operand is Q or I, so the
        // pattern has no field for it.
        m["mulq"] = {false, 0x1C, UpperForm::FdFs};
        m["maxi"] = {false, 0x1D, UpperForm::FdFs};
        m["muli"] = {false, 0x1E, UpperForm::FdFs};
        m["minii"] = {false, 0x1F, UpperForm::FdFs};
        m["addq"] = {false, 0x20, UpperForm::FdFs};
        m["maddq"] = {false, 0x21, UpperForm::FdFs};
        m["addi"] = {false, 0x22, UpperForm::FdFs};
        m["maddi"] = {false, 0x23, UpperForm::FdFs};
        m["subq"] = {false, 0x24, UpperForm::FdFs};
        m["msubq"] = {false, 0x25, UpperForm::FdFs};
        m["subi"] = {false, 0x26, UpperForm::FdFs};
        m["msubi"] = {false, 0x27, UpperForm::FdFs};
        m["add"] = {false, 0x28, UpperForm::FdFsFt};
        m["madd"] = {false, 0x29, UpperForm::FdFsFt};
        m["mul"] = {false, 0x2A, UpperForm::FdFsFt};
        m["max"] = {false, 0x2B, UpperForm::FdFsFt};
        m["sub"] = {false, 0x2C, UpperForm::FdFsFt};
        m["msub"] = {false, 0x2D, UpperForm::FdFsFt};
        m["opmsub"] = {false, 0x2E, UpperForm::FdFsFt};
        m["mini"] = {false, 0x2F, UpperForm::FdFsFt};
        bc("adda", true, 0x00, UpperForm::AccFsFt);
        bc("suba", true, 0x04, UpperForm::AccFsFt);
        bc("madda", true, 0x08, UpperForm::AccFsFt);
        bc("msuba", true, 0x0C, UpperForm::AccFsFt);
        m["itof0"] = {true, 0x10, UpperForm::FtFs};
        m["itof4"] = {true, 0x11, UpperForm::FtFs};
        m["itof12"] = {true, 0x12, UpperForm::FtFs};
        m["itof15"] = {true, 0x13, UpperForm::FtFs};
        m["ftoi0"] = {true, 0x14, UpperForm::FtFs};
        m["ftoi4"] = {true, 0x15, UpperForm::FtFs};
        m["ftoi12"] = {true, 0x16, UpperForm::FtFs};
        m["ftoi15"] = {true, 0x17, UpperForm::FtFs};
        bc("mula", true, 0x18, UpperForm::AccFsFt);
        m["mulaq"] = {true, 0x1C, UpperForm::AccFs};
        m["abs"] = {true, 0x1D, UpperForm::FtFs};
        m["mulai"] = {true, 0x1E, UpperForm::AccFs};
        m["clip"] = {true, 0x1F, UpperForm::FsFt};
        m["addaq"] = {true, 0x20, UpperForm::AccFs};
        m["maddaq"] = {true, 0x21, UpperForm::AccFs};
        m["addai"] = {true, 0x22, UpperForm::AccFs};
        m["maddai"] = {true, 0x23, UpperForm::AccFs};
        m["subaq"] = {true, 0x24, UpperForm::AccFs};
        m["msubaq"] = {true, 0x25, UpperForm::AccFs};
        m["subai"] = {true, 0x26, UpperForm::AccFs};
        m["msubai"] = {true, 0x27, UpperForm::AccFs};
        m["adda"] = {true, 0x28, UpperForm::AccFsFt};
        m["madda"] = {true, 0x29, UpperForm::AccFsFt};
        m["mula"] = {true, 0x2A, UpperForm::AccFsFt};
        m["suba"] = {true, 0x2C, UpperForm::AccFsFt};
        m["msuba"] = {true, 0x2D, UpperForm::AccFsFt};
        m["opmula"] = {true, 0x2E, UpperForm::AccFsFt};
        m["nop"] = {true, 0x2F, UpperForm::None};
        return m;
    }();
    return forms;
}

// Splits the text into mnemonic, lane mask and operands, then packs the fields the pattern asks
// for. "mulq.xyz vf6, vf6, q" gives dest 0xE, fd 6, fs 6 and index 0x1C, which make 0x01C0319C.
std::uint32_t assembleUpper(const Context& c, const std::string& text)
{
    const std::string t = trim(text);
    const auto space = t.find_first_of(" \t");
    std::string mnemonic = lowerCase(t.substr(0, space));
    const std::vector<std::string> ops = splitOperands(space == std::string::npos ? "" : t.substr(space));
    std::string destText;
    if (const auto dot = mnemonic.find('.'); dot != std::string::npos) {
        destText = mnemonic.substr(dot + 1);
        mnemonic = mnemonic.substr(0, dot);
    }
    const auto found = upperForms().find(mnemonic);
    if (found == upperForms().end())
        fail(c.line, "unknown upper mnemonic '" + mnemonic + "'");
    const UpperForm& f = found->second;
    const unsigned dest = parseDest(c, destText);
    unsigned fd = 0, fs = 0, ft = 0;
    int lane = -1;
    switch (f.pattern) {
    case UpperForm::FdFsFt:
        need(c, ops, 3);
        fd = parseReg(c, ops[0], "vf");
        fs = parseReg(c, ops[1], "vf");
        // Passing lane allows the usual spelling "vf5x", but the lane that gets encoded comes from
        // the mnemonic, as in mulax.
        ft = parseReg(c, ops[2], "vf", &lane);
        break;
    case UpperForm::FdFs:
        // Three operands are required although two are parsed: the third is the written q or i and
        // has no bits of its own.
        need(c, ops, 3);
        fd = parseReg(c, ops[0], "vf");
        fs = parseReg(c, ops[1], "vf");
        break;
    case UpperForm::AccFsFt:
        need(c, ops, 3);
        // The accumulator is implied by the opcode, so its operand is checked and then left out of
        // the word.
        if (lowerCase(ops[0]) != "acc")
            fail(c.line, "expected acc");
        fs = parseReg(c, ops[1], "vf");
        ft = parseReg(c, ops[2], "vf", &lane);
        break;
    case UpperForm::AccFs:
        need(c, ops, 3);
        if (lowerCase(ops[0]) != "acc")
            fail(c.line, "expected acc");
        fs = parseReg(c, ops[1], "vf");
        break;
    case UpperForm::FtFs:
        need(c, ops, 2);
        ft = parseReg(c, ops[0], "vf");
        fs = parseReg(c, ops[1], "vf");
        break;
    case UpperForm::FsFt:
        need(c, ops, 2);
        fs = parseReg(c, ops[0], "vf", &lane);
        ft = parseReg(c, ops[1], "vf", &lane);
        break;
    case UpperForm::None: need(c, ops, 0); break;
    }
    // Shared layout: dest in bits 21-24, ft in 16-20, fs in 11-15. Registers the pattern does not
    // use stay 0.
    std::uint32_t word = (dest << 21) | (ft << 16) | (fs << 11);
    // Special forms put the index where fd would be, in bits 6-10, with its low two bits in 0-1
    // and 0x3C as the marker between. opmula, index 0x2E, ends in 0x2FE.
    if (f.special)
        word |= ((f.index >> 2) << 6) | 0x3C | (f.index & 3);
    else
        word |= (fd << 6) | f.index;
    return word;
}

// The lower-word counterpart of the special upper form, under major opcode 64 (0x80000000). Key
// 108 gives 0x800006FC. Callers OR in registers and lanes from bit 11 up, which the key leaves
// free.
std::uint32_t special(unsigned key) { return 0x80000000u | ((key >> 2) << 6) | 0x3Cu | (key & 3); }

// Tries one mnemonic group after another; the group that matches checks its operands and returns
// the finished word. iBit comes back true just for loi, whose lower word is data and not an
// instruction.
std::uint32_t assembleLower(const Context& c, const std::string& text, bool& iBit)
{
    iBit = false;
    const std::string t = trim(text);
    const auto space = t.find_first_of(" \t");
    std::string mnemonic = lowerCase(t.substr(0, space));
    const std::string rest = space == std::string::npos ? "" : trim(t.substr(space));
    const std::vector<std::string> ops = splitOperands(rest);
    std::string destText;
    if (const auto dot = mnemonic.find('.'); dot != std::string::npos) {
        destText = mnemonic.substr(dot + 1);
        mnemonic = mnemonic.substr(0, dot);
    }
    const unsigned dest = parseDest(c, destText);
    auto vi = [&](std::size_t k) { return parseReg(c, ops.at(k), "vi"); };
    auto vf = [&](std::size_t k) { return parseReg(c, ops.at(k), "vf"); };
    // For instructions that read a single lane: the lane goes into the word, so leaving out the
    // suffix is an error here and not a default.
    auto vfLane = [&](std::size_t k, unsigned& lane) {
        int l = -1;
        const unsigned r = parseReg(c, ops.at(k), "vf", &l);
        if (l < 0)
            fail(c.line, "register needs a lane");
        lane = static_cast<unsigned>(l);
        return r;
    };
    auto op = [](unsigned opcode) { return opcode << 25; };
    // Checks the signed range, then keeps the low 11 bits as two's complement: -12 becomes 0x7F4.
    // The mask alone would turn 1024 into -1024 without notice. Branch offsets pass through here
    // too, which limits a branch to -1024 to 1023 slots.
    auto imm11 = [&](long v) {
        if (v < -1024 || v > 1023)
            fail(c.line, "11-bit immediate out of range");
        return static_cast<std::uint32_t>(v) & 0x7FF;
    };
    auto imm24 = [&](std::size_t k) {
        const long v = parseNumber(c, ops.at(k));
        if (v < 0 || v > 0xFFFFFF)
            fail(c.line, "24-bit immediate out of range");
        return static_cast<std::uint32_t>(v);
    };

    // The same word as special(48), a move with every register and lane field 0, so it writes
    // nothing.
    if (mnemonic == "nop")
        return 0x8000033Cu;
    // Text with a 0x prefix is taken as raw bits and anything else as a float, so "0x3F800000" and
    // "1.0" give the same word. A plain "1" is therefore the float 1.0, not the integer.
    if (mnemonic == "loi") {
        need(c, ops, 1);
        iBit = true;
        const std::string& v = ops[0];
        if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
            return static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 16));
        const float f = std::strtof(v.c_str(), nullptr);
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }

    struct MemForm {
        unsigned opcode;
        bool loadsIntoFt; // ft/it register first, base in is
    };
    static const std::map<std::string, MemForm> memForms = {
        {"lq", {0, true}}, {"sq", {1, false}}, {"ilw", {4, true}}, {"isw", {5, true}}};
    if (const auto m = memForms.find(mnemonic); m != memForms.end()) {
        need(c, ops, 2);
        long imm;
        unsigned base;
        parseMem(c, ops[1], imm, base);
        // ilw and isw move integer registers, while lq and sq move vector registers.
        const unsigned reg = mnemonic == "ilw" || mnemonic == "isw" ? vi(0) : vf(0);
        // sq has its fields the other way round from the other three: the stored register is in
        // bits 11-15 and the base in 16-20. For comparison, "lq vf10, 4(vi0)" puts 10 in bits
        // 16-20 and gives 0x01EA0004.
        if (mnemonic == "sq")
            return op(1) | (dest << 21) | (base << 16) | (reg << 11) | imm11(imm);
        return op(m->second.opcode) | (dest << 21) | (reg << 16) | (base << 11) | imm11(imm);
    }
    if (mnemonic == "iaddiu" || mnemonic == "isubiu") {
        need(c, ops, 3);
        const long v = parseNumber(c, ops[2]);
        if (v < 0 || v > 0x7FFF)
            fail(c.line, "15-bit immediate out of range");
        const std::uint32_t u = static_cast<std::uint32_t>(v);
        // The 15-bit immediate is split: the low 11 bits stay at the bottom and the top four go to
        // bits 21-24, where other instructions keep dest. 2049 becomes 1 in the high part and 1 in
        // the low part. The value is unsigned, so subtracting needs isubiu.
        return op(mnemonic == "iaddiu" ? 8 : 9) | ((u >> 11) << 21) | (vi(0) << 16) | (vi(1) << 11) | (u & 0x7FF);
    }
    static const std::map<std::string, unsigned> threeReg = {{"iadd", 48}, {"isub", 49}, {"iand", 52}, {"ior", 53}};
    if (const auto m = threeReg.find(mnemonic); m != threeReg.end()) {
        need(c, ops, 3);
        // The operands are written result first, but the result goes to bits 6-10, the first
        // source to 11-15 and the second to 16-20.
        return 0x80000000u | (vi(2) << 16) | (vi(1) << 11) | (vi(0) << 6) | m->second;
    }
    if (mnemonic == "iaddi") {
        need(c, ops, 3);
        const long v = parseNumber(c, ops[2]);
        if (v < -16 || v > 15)
            fail(c.line, "5-bit immediate out of range");
        // Here the result register sits in bits 16-20, because the 5-bit immediate takes the place
        // that iadd uses for it. -1 is stored as 0x1F.
        return 0x80000000u | (vi(0) << 16) | (vi(1) << 11) | ((static_cast<std::uint32_t>(v) & 0x1F) << 6) | 50;
    }
    static const std::map<std::string, unsigned> flagImm = {{"fceq", 16}, {"fcset", 17}, {"fcand", 18}, {"fcor", 19},
                                                            {"fseq", 20}, {"fsset", 21}, {"fsand", 22}, {"fsor", 23}};
    if (const auto m = flagImm.find(mnemonic); m != flagImm.end()) {
        // "fcand vi1, imm" (VI1 implied) or "fcset imm".
        const std::size_t k = ops.size() == 2 ? 1 : 0;
        // The word has no field for vi1, so naming another register is refused; otherwise it would
        // be lost silently.
        if (ops.size() == 2 && vi(0) != 1)
            fail(c.line, "flag tests write vi1");
        if (ops.size() != 1 && ops.size() != 2)
            fail(c.line, "expected an immediate");
        return op(m->second) | imm24(k);
    }
    if (mnemonic == "fcget") {
        need(c, ops, 1);
        return op(28) | (vi(0) << 16);
    }
    static const std::map<std::string, unsigned> flagMac = {{"fmeq", 24}, {"fmand", 26}, {"fmor", 27}};
    if (const auto m = flagMac.find(mnemonic); m != flagMac.end()) {
        need(c, ops, 2);
        return op(m->second) | (vi(0) << 16) | (vi(1) << 11);
    }
    if (mnemonic == "b") {
        need(c, ops, 1);
        return op(32) | imm11(parseTarget(c, ops[0]));
    }
    if (mnemonic == "bal") {
        need(c, ops, 2);
        // The register that receives the return address goes in bits 16-20, as in jalr below; jr
        // and jalr take the jump address from bits 11-15.
        return op(33) | (vi(0) << 16) | imm11(parseTarget(c, ops[1]));
    }
    if (mnemonic == "jr") {
        need(c, ops, 1);
        return op(36) | (vi(0) << 11);
    }
    if (mnemonic == "jalr") {
        need(c, ops, 2);
        return op(37) | (vi(0) << 16) | (vi(1) << 11);
    }
    if (mnemonic == "ibeq" || mnemonic == "ibne") {
        need(c, ops, 3);
        // "ibne vi2, vi0, loop" with an offset of -12 gives 0x520207F4.
        return op(mnemonic == "ibeq" ? 40 : 41) | (vi(0) << 16) | (vi(1) << 11) | imm11(parseTarget(c, ops[2]));
    }
    static const std::map<std::string, unsigned> branch1 = {{"ibltz", 44}, {"ibgtz", 45}, {"iblez", 46}, {"ibgez", 47}};
    if (const auto m = branch1.find(mnemonic); m != branch1.end()) {
        need(c, ops, 2);
        // The tested register goes in bits 11-15, and bits 16-20 stay 0 because the comparison is
        // with zero.
        return op(m->second) | (vi(0) << 11) | imm11(parseTarget(c, ops[1]));
    }

    // Specials: opcode 64, key = (bits 6-10) * 4 + bits 0-1.
    static const std::map<std::string, unsigned> vfMove = {{"move", 48}, {"mr32", 49}};
    if (const auto m = vfMove.find(mnemonic); m != vfMove.end()) {
        need(c, ops, 2);
        return special(m->second) | (dest << 21) | (vf(0) << 16) | (vf(1) << 11);
    }
    static const std::map<std::string, unsigned> memPost = {{"lqi", 52}, {"sqi", 53},  {"lqd", 54},
                                                            {"sqd", 55}, {"ilwr", 62}, {"iswr", 63}};
    if (const auto m = memPost.find(mnemonic); m != memPost.end()) {
        need(c, ops, 2);
        long imm;
        unsigned base;
        parseMem(c, ops[1], imm, base);
        // Bits 0-10 hold the special key, so there is no room for an offset; parseMem() is reused
        // for the "(viN)" spelling.
        if (imm != 0)
            fail(c.line, "no offset here");
        const unsigned key = m->second;
        // Keys 62 and 63 are ilwr and iswr, which move integer registers.
        const unsigned reg = key >= 62 ? vi(0) : vf(0);
        if (key == 53 || key == 55) // stores: the VF is fs, the base it
            return special(key) | (dest << 21) | (base << 16) | (reg << 11);
        return special(key) | (dest << 21) | (reg << 16) | (base << 11);
    }
    if (mnemonic == "div" || mnemonic == "rsqrt") {
        need(c, ops, 3);
        unsigned fsf, ftf;
        const unsigned fs = vfLane(1, fsf), ft = vfLane(2, ftf);
        // The two source lanes share bits 21-24, where dest would be. "div q, vf0w, vf6w" has fsf
        // 3, ftf 3 and ft 6, which give 0x81E603BC. The q in ops[0] is counted but not encoded.
        return special(mnemonic == "div" ? 56 : 58) | (ftf << 23) | (fsf << 21) | (ft << 16) | (fs << 11);
    }
    if (mnemonic == "sqrt") {
        need(c, ops, 2);
        unsigned ftf;
        const unsigned ft = vfLane(1, ftf);
        return special(57) | (ftf << 23) | (ft << 16);
    }
    if (mnemonic == "waitq")
        return special(59);
    if (mnemonic == "waitp")
        return special(123);
    if (mnemonic == "mtir") {
        need(c, ops, 2);
        unsigned fsf;
        const unsigned fs = vfLane(1, fsf);
        // A VF lane goes into a VI register, so the lane number takes bits 21-22 in place of a
        // dest mask; mfir goes the other way and does use dest.
        return special(60) | (fsf << 21) | (vi(0) << 16) | (fs << 11);
    }
    if (mnemonic == "mfir") {
        need(c, ops, 2);
        return special(61) | (dest << 21) | (vf(0) << 16) | (vi(1) << 11);
    }
    if (mnemonic == "mfp") {
        need(c, ops, 2);
        return special(100) | (dest << 21) | (vf(0) << 16);
    }
    if (mnemonic == "xtop" || mnemonic == "xitop") {
        need(c, ops, 1);
        return special(mnemonic == "xtop" ? 104 : 105) | (vi(0) << 16);
    }
    if (mnemonic == "xgkick") {
        need(c, ops, 1);
        return special(108) | (vi(0) << 11);
    }
    // rnext and rget write a vector register under dest, with R as the second operand; rinit and
    // rxor name R first and read a single lane.
    if (mnemonic == "rnext" || mnemonic == "rget") {
        need(c, ops, 2);
        return special(mnemonic == "rnext" ? 64 : 65) | (dest << 21) | (vf(0) << 16);
    }
    if (mnemonic == "rinit" || mnemonic == "rxor") {
        need(c, ops, 2);
        unsigned fsf;
        const unsigned fs = vfLane(1, fsf);
        return special(mnemonic == "rinit" ? 66 : 67) | (fsf << 21) | (fs << 11);
    }
    static const std::map<std::string, unsigned> efuVector = {{"esadd", 112},  {"ersadd", 113},  {"eleng", 114},
                                                              {"erleng", 115}, {"eatanxy", 116}, {"eatanxz", 117},
                                                              {"esum", 118}};
    // These take a whole vector register, while the efuLane group further down needs one lane. In
    // both groups ops[0] is the written P and is not encoded.
    if (const auto m = efuVector.find(mnemonic); m != efuVector.end()) {
        need(c, ops, 2);
        return special(m->second) | (vf(1) << 11);
    }
    static const std::map<std::string, unsigned> efuLane = {{"esqrt", 120}, {"ersqrt", 121}, {"ercpr", 122},
                                                            {"esin", 124},  {"eatan", 125},  {"eexp", 126}};
    if (const auto m = efuLane.find(mnemonic); m != efuLane.end()) {
        need(c, ops, 2);
        unsigned fsf;
        const unsigned fs = vfLane(1, fsf);
        return special(m->second) | (fsf << 21) | (fs << 11);
    }
    fail(c.line, "unknown lower mnemonic '" + mnemonic + "'");
}

Slot assembleLine(const std::string& line, std::uint32_t pc, const std::map<std::string, std::uint32_t>* labels)
{
    const Context c{line, pc, labels};
    std::string body = line;
    std::uint32_t bits = 0;
    // Flags are taken from the right until no "!" is left, so a line may carry several, as in "nop
    // !e !d", and they must follow both halves. They belong to the whole slot but are stored in
    // the top bits of the upper word: !e alone adds 0x40000000.
    for (;;) {
        const auto bang = body.rfind('!');
        if (bang == std::string::npos)
            break;
        const std::string flag = lowerCase(trim(body.substr(bang + 1)));
        if (flag == "e")
            bits |= 1u << 30;
        else if (flag == "m")
            bits |= 1u << 29;
        else if (flag == "d")
            bits |= 1u << 28;
        else if (flag == "t")
            bits |= 1u << 27;
        else
            fail(line, "unknown slot flag '" + flag + "'");
        body = body.substr(0, bang);
    }
    const auto bar = body.find('|');
    Slot s;
    // Text without "|" is all upper half. An empty upper half is an unknown mnemonic, so a line
    // with just a lower instruction has to be written "nop | ...".
    s.upper = assembleUpper(c, bar == std::string::npos ? body : body.substr(0, bar)) | bits;
    bool iBit = false;
    s.lower = bar == std::string::npos ? 0x8000033Cu : assembleLower(c, body.substr(bar + 1), iBit);
    // Bit 31 of the upper word marks the lower word as a constant, so the loi value is loaded and
    // not executed.
    if (iBit)
        s.upper |= 0x80000000u;
    return s;
}

} // namespace

// Encodes a single line as if at address 0. Numeric branch offsets work as usual, while a label
// becomes offset 0.
Slot assembleSlot(const std::string& line) { return assembleLine(line, 0, nullptr); }

std::vector<Slot> assemble(const std::string& text)
{
    std::vector<std::string> lines;
    std::map<std::string, std::uint32_t> labels;
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        if (const auto hash = raw.find('#'); hash != std::string::npos)
            raw = raw.substr(0, hash);
        std::string line = trim(raw);
        // Loops so that one line can carry several labels. A colon that comes after a space or tab
        // does not end a label.
        while (true) {
            const auto colon = line.find(':');
            if (colon == std::string::npos || line.find_first_of(" \t") < colon)
                break;
            // lines.size() is the index of the next slot to be stored, so a label alone on its
            // line names the slot that follows. Defining a name twice keeps the later address.
            // Names are case-sensitive, unlike mnemonics.
            labels[line.substr(0, colon)] = static_cast<std::uint32_t>(lines.size() * 8);
            line = trim(line.substr(colon + 1));
        }
        if (!line.empty())
            lines.push_back(line);
    }
    std::vector<Slot> out;
    // Blank and label-only lines were never stored, so the index times 8 is the slot's byte
    // address and agrees with the label addresses.
    for (std::size_t k = 0; k < lines.size(); ++k)
        out.push_back(assembleLine(lines[k], static_cast<std::uint32_t>(k * 8), &labels));
    return out;
}

// Writes 8 bytes per slot with the lower word first, in the host's byte order. The caller must
// provide offset + 8 * slots.size() bytes at code; nothing here checks the size.
void place(std::uint8_t* code, std::uint32_t offset, const std::vector<Slot>& slots)
{
    for (const Slot& s : slots) {
        std::memcpy(code + offset, &s.lower, 4);
        std::memcpy(code + offset + 4, &s.upper, 4);
        offset += 8;
    }
}

// count, matrix and tag are quadword figures in data memory: vertices are read from 0, the matrix
// takes four quadwords from matrix, and results go from tag + 1 on, after the tag that must
// already be at tag. count must be at least 1, because the loop body runs before the test. The lq
// offsets need matrix + 3 to be at most 1023.
std::string transformAndKickProgram(unsigned count, unsigned matrix, unsigned tag)
{
    // Each vertex is converted to float, multiplied by the matrix, divided by w and stored as
    // fixed point with four fraction bits. waitq has to stand before mulq, or the multiply could
    // use the previous quotient. The nop after ibne fills the branch delay slot, and the last nop
    // is the slot that still runs after the one marked !e.
    return R"(
        nop | iaddiu vi1, vi0, 0
        nop | iaddiu vi2, vi0, )"
           + std::to_string(count) + R"(
        nop | iaddiu vi3, vi0, )"
           + std::to_string(tag + 1) + R"(
        nop | lq vf10, )"
           + std::to_string(matrix) + R"((vi0)
        nop | lq vf11, )"
           + std::to_string(matrix + 1) + R"((vi0)
        nop | lq vf12, )"
           + std::to_string(matrix + 2) + R"((vi0)
        nop | lq vf13, )"
           + std::to_string(matrix + 3) + R"((vi0)
loop:   nop | lqi vf5, (vi1)
        itof0 vf5, vf5
        mulax acc, vf10, vf5x
        madday acc, vf11, vf5y
        maddaz acc, vf12, vf5z
        maddw vf6, vf13, vf0w
        nop | div q, vf0w, vf6w
        nop | waitq
        mulq.xyz vf6, vf6, q
        ftoi4 vf7, vf6 | isubiu vi2, vi2, 1
        nop | sqi vf7, (vi3)
        nop | ibne vi2, vi0, loop
        nop
        nop | iaddiu vi4, vi0, )"
           + std::to_string(tag) + R"(
        nop | xgkick vi4
        nop !e
        nop
)";
}

} // namespace vutest

/*
 * Turns a reply body's bytes into UTF-8 text. decode_body picks the encoding (a byte-order mark
 * first, else the charset parameter found by charset_of and looked up by encoding_for_label in the
 * shared label table, else UTF-8). It then sends the bytes down one of four paths: lossy_utf8 for
 * UTF-8, a single U+FFFD for the replacement encoding, the local single-byte decoder for
 * x-user-defined and ISO-8859-16, or the ICU converter named in the same table. The ICU path
 * decodes in fixed chunks into UTF-16 and appends each chunk as UTF-8, with a callback that
 * collapses every bad sequence into one U+FFFD.
 */
#include "account/body_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "core/text.h"

namespace vermole::account {
namespace {

// One row of the label table: the canonical name that encoding_for_label returns, the ICU
// converter name that icu_converter_for returns, and the lower-case labels matched after trimming
// and lower-casing.
struct Encoding {
  const char* name;
  const char* icu;  // empty: decoded here
  std::vector<const char*> labels;
};

// The label table of the WHATWG Encoding Standard; ISO-8859-1 and US-ASCII name
// windows-1252 there, as browsers read them.
const std::vector<Encoding>& encodings() {
  // Built once on first call; a function-local static is initialised only once even when several
  // threads make that first call.
  static const std::vector<Encoding> table = {
      {"UTF-8",
       "",
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
        "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3",
       "ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
        "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4",
       "ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
        "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5",
       "ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
        "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6",
       "ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
        "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
        "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       "ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
        "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       "ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
        "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       "iso-8859_10-1998",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "iso-8859_14-1998", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15",
       "ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      // ICU's common data has no ISO-8859-16: decoded here from its table.
      {"ISO-8859-16", "", {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "ibm-1168_P100-2002", {"koi8-ru", "koi8-u"}},
      {"macintosh", "macos-0_2-10.2", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874",
       "windows-874-2000",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       "windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
        "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
        "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       "windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "macos-7_3-10.2", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       "windows-936-2000",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
        "iso-ir-58", "x-gbk"}},
      {"gb18030", "gb18030", {"gb18030"}},
      {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      // Shift_JIS as Windows writes it (CP932): its NEC and IBM extensions included.
      {"Shift_JIS",
       "windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
        "x-sjis"}},
      {"EUC-KR",
       "windows-949-2000",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
        "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement",
       "",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
        "replacement"}},
      {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       "UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  };
  return table;
}

// Only these five ASCII white-space bytes count; every other byte, including those above 0x7F, is
// kept by trim.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Only A-Z change, byte by byte, so a label with non-ASCII bytes keeps them and then matches no
// row.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

constexpr UChar kReplacement = 0xFFFD;

// Every bad sequence becomes one U+FFFD, whatever substitute the converter would pick.
void replace_bad_sequence(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* err) {
  // Reasons past UCNV_IRREGULAR (reset, close, clone) are ICU bookkeeping calls with no bad input
  // to replace, so they are left alone; clearing err marks the bad sequence as handled so
  // conversion goes on.
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

void append_utf16(std::string& out, const UChar* s, int32_t n) {
  if (n == 0) return;
  UErrorCode err = U_ZERO_ERROR;
  int32_t need = 0;
  // The first pass only measures: with no destination it reports the UTF-8 length in need and sets
  // err to an overflow status, which is why err is reset before the real pass. A lone surrogate
  // becomes U+FFFD here too.
  u_strToUTF8WithSub(nullptr, 0, &need, s, n, 0xFFFD, nullptr, &err);
  size_t at = out.size();
  // Grows out by exactly the measured length, so the second pass writes straight after the bytes
  // already there.
  out.resize(at + static_cast<size_t>(need));
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data() + at, need, nullptr, s, n, 0xFFFD, nullptr, &err);
}

std::string decode_icu(const std::string& converter, std::string_view bytes) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(converter.c_str(), &err),
                                                          &ucnv_close);
  // A converter that ICU cannot open falls back to reading the bytes as UTF-8.
  if (U_FAILURE(err)) return lossy_utf8(bytes);
  ucnv_setToUCallBack(conv.get(), replace_bad_sequence, nullptr, nullptr, nullptr, &err);
  std::string out;
  // UTF-8 output is often longer than the input bytes, so this is a starting reservation, not a
  // bound.
  out.reserve(bytes.size());
  std::array<UChar, 16384> buf;
  const char* src = bytes.data();
  const char* end = src + bytes.size();
  size_t carry = 0;  // a high surrogate left at the end of the last chunk
  for (;;) {
    UChar* dst = buf.data() + carry;
    err = U_ZERO_ERROR;
    // flush is true on every call because all the input is in one view; ICU stops with
    // U_BUFFER_OVERFLOW_ERROR when buf is full and input remains, leaving src and dst advanced to
    // where it stopped.
    ucnv_toUnicode(conv.get(), &dst, buf.data() + buf.size(), &src, end, nullptr, true, &err);
    auto n = static_cast<int32_t>(dst - buf.data());
    bool more = err == U_BUFFER_OVERFLOW_ERROR;
    // A lead surrogate at the end of a full buffer may have its trail in the next chunk, and
    // converting it alone would yield U+FFFD, so it is held back, moved to buf[0], and the next
    // call writes after it. Example: 16384 units ending in a lead append 16383 and carry one.
    carry = more && n > 0 && U16_IS_LEAD(buf[n - 1]) ? 1 : 0;
    append_utf16(out, buf.data(), n - static_cast<int32_t>(carry));
    if (carry) buf[0] = buf[n - 1];
    // Any other status ends the loop, an ICU error included; what was written before it is kept.
    if (!more) break;
  }
  return out;
}

// ISO-8859-16 from A0 on; below that it is ISO-8859-1.
constexpr char16_t kLatin10[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The two single-byte encodings decoded here. x-user-defined: ASCII as it is, every other
// byte into the private-use block F780-F7FF.
std::string decode_single_byte(std::string_view bytes, bool latin10) {
  // Works through UTF-16 so append_utf16 does the UTF-8 encoding; one unit per byte suffices
  // because every code point produced lies in the BMP.
  std::u16string units;
  units.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      units.push_back(b);
    } else if (latin10) {
      // Bytes 0x80 to 0x9F map to the same code points; from 0xA0 the table is indexed from zero,
      // so byte 0xA0 reads kLatin10[0] and 0xFF reads kLatin10[95].
      units.push_back(b < 0xA0 ? b : kLatin10[b - 0xA0]);
    } else {
      // Example: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
      units.push_back(static_cast<char16_t>(0xF780 + b - 0x80));
    }
  }
  std::string out;
  append_utf16(out, reinterpret_cast<const UChar*>(units.data()),
               static_cast<int32_t>(units.size()));
  return out;
}

}  // namespace

std::optional<std::string> encoding_for_label(std::string_view label) {
  // Example: "  UTF8 " trims to "UTF8", lowers to "utf8" and returns "UTF-8"; an empty label
  // matches nothing.
  std::string key = ascii_lower(trim(label));
  // A linear scan over every row and label; the first match wins.
  for (const auto& e : encodings()) {
    for (const char* l : e.labels) {
      if (key == l) return std::string(e.name);
    }
  }
  return std::nullopt;
}

std::string icu_converter_for(std::string_view encoding) {
  for (const auto& e : encodings()) {
    // Compares the canonical name exactly, case included, so it expects a name from
    // encoding_for_label; an unknown name returns empty, as the locally decoded encodings do.
    if (encoding == e.name) return e.icu;
  }
  return {};
}

std::string charset_of(std::string_view content_type) {
  // Example: "text/html; Charset=\"koi8-r\"" finds the first ';', trims the parameter to
  // Charset="koi8-r", matches the lower-cased name and returns koi8-r without its quotes.
  // Parameters are split on ';' alone, and the media type before the first one is never read.
  size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = content_type.substr(semi + 1);
    size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      // Quotes are removed only when both ends carry one; a value that is a single quote stays as
      // it is.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    // next is relative to rest, so semi + 1 + next is the following ';' in the full value; when
    // there is none the loop ends and the result is empty.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return {};
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  std::string encoding = "UTF-8";
  // A byte-order mark overrides the charset parameter and is stripped; the UTF-8 mark keeps the
  // UTF-8 default.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    encoding = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    encoding = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (auto named = encoding_for_label(charset_of(content_type))) {
    encoding = *named;
  }
  if (encoding == "UTF-8") return lossy_utf8(bytes);
  // Any non-empty body in the replacement encoding becomes exactly one U+FFFD (UTF-8 bytes EF BF
  // BD); an empty body stays empty.
  if (encoding == "replacement") return bytes.empty() ? "" : "\xEF\xBF\xBD";
  if (encoding == "x-user-defined") return decode_single_byte(bytes, false);
  if (encoding == "ISO-8859-16") return decode_single_byte(bytes, true);
  // Every name still left here has an ICU converter in the table.
  return decode_icu(icu_converter_for(encoding), bytes);
}

}  // namespace vermole::account

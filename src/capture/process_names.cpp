/*
 * Reduces a process image name to a trimmed, lower-case key and compares that key whole with fixed
 * lists. One table gives the class used for sorting, while a separate two-name test picks out the
 * game itself. Pure ASCII names take a short path and the rest go through ICU; both trim and
 * lower-case alike, so the lists need one spelling per name. The last comparison stands apart: it
 * skips the key and compares the raw texts.
 */
#include "capture/process_names.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orvek::capture {

namespace {

using Member = std::pair<std::string_view, ProcessClass>;

// Each name must be written trimmed and in lower case, because it is compared byte for byte with a
// normalised key; an entry with a capital letter would never match. No name appears twice, so the
// order of the rows doesn't affect the result.
constexpr auto kMembers = std::to_array<Member>({
    {"vgc.exe", ProcessClass::Oyun},
    {"vgtray.exe", ProcessClass::Oyun},
    {"valorant.exe", ProcessClass::Oyun},
    {"valorant-win64-shipping.exe", ProcessClass::Oyun},
    {"riotclientux.exe", ProcessClass::Oyun},
    {"riotclientuxrender.exe", ProcessClass::Oyun},
    {"riotclientservices.exe", ProcessClass::Oyun},
    {"riotclientcrashhandler.exe", ProcessClass::Oyun},

    {"arc.exe", ProcessClass::Tarayici},
    {"opera.exe", ProcessClass::Tarayici},
    {"brave.exe", ProcessClass::Tarayici},
    {"chrome.exe", ProcessClass::Tarayici},
    {"msedge.exe", ProcessClass::Tarayici},
    {"firefox.exe", ProcessClass::Tarayici},
    {"vivaldi.exe", ProcessClass::Tarayici},
    {"browser.exe", ProcessClass::Tarayici},
    {"iexplore.exe", ProcessClass::Tarayici},
    {"msedgewebview2.exe", ProcessClass::Tarayici},

    {"ns.exe", ProcessClass::Antivirus},
    {"avp.exe", ProcessClass::Antivirus},
    {"avpui.exe", ProcessClass::Antivirus},
    {"ekrn.exe", ProcessClass::Antivirus},
    {"egui.exe", ProcessClass::Antivirus},
    {"mbam.exe", ProcessClass::Antivirus},
    {"mbamservice.exe", ProcessClass::Antivirus},
    {"nissrv.exe", ProcessClass::Antivirus},
    {"msmpeng.exe", ProcessClass::Antivirus},
    {"mssense.exe", ProcessClass::Antivirus},
    {"mpcmdrun.exe", ProcessClass::Antivirus},
    {"mpdefendercoreservice.exe", ProcessClass::Antivirus},
    {"securityhealthservice.exe", ProcessClass::Antivirus},
    {"smartscreen.exe", ProcessClass::Antivirus},
    {"avgsvc.exe", ProcessClass::Antivirus},
    {"avastsvc.exe", ProcessClass::Antivirus},
    {"vsserv.exe", ProcessClass::Antivirus},
    {"bdagent.exe", ProcessClass::Antivirus},
    {"bdservicehost.exe", ProcessClass::Antivirus},
    {"mfemms.exe", ProcessClass::Antivirus},
    {"mfevtps.exe", ProcessClass::Antivirus},
    {"mcshield.exe", ProcessClass::Antivirus},
    {"nortonsecurity.exe", ProcessClass::Antivirus},

    {"update.exe", ProcessClass::Guncelleyici},
    {"wuauclt.exe", ProcessClass::Guncelleyici},
    {"msiexec.exe", ProcessClass::Guncelleyici},
    {"tiworker.exe", ProcessClass::Guncelleyici},
    {"dismhost.exe", ProcessClass::Guncelleyici},
    {"trustedinstaller.exe", ProcessClass::Guncelleyici},
    {"usoclient.exe", ProcessClass::Guncelleyici},
    {"sihclient.exe", ProcessClass::Guncelleyici},
    {"mousocoreworker.exe", ProcessClass::Guncelleyici},
    {"musnotification.exe", ProcessClass::Guncelleyici},
    {"squirrel.exe", ProcessClass::Guncelleyici},
    {"googleupdate.exe", ProcessClass::Guncelleyici},
    {"microsoftedgeupdate.exe", ProcessClass::Guncelleyici},
    {"officeclicktorun.exe", ProcessClass::Guncelleyici},
    {"onedrivestandaloneupdater.exe", ProcessClass::Guncelleyici},

    {"discord.exe", ProcessClass::IletisimYayin},
    {"discordptb.exe", ProcessClass::IletisimYayin},
    {"discordcanary.exe", ProcessClass::IletisimYayin},
    {"teamspeak.exe", ProcessClass::IletisimYayin},
    {"ts3client_win64.exe", ProcessClass::IletisimYayin},
    {"ts3client_win32.exe", ProcessClass::IletisimYayin},
    {"mumble.exe", ProcessClass::IletisimYayin},
    {"skype.exe", ProcessClass::IletisimYayin},
    {"teams.exe", ProcessClass::IletisimYayin},
    {"ms-teams.exe", ProcessClass::IletisimYayin},
    {"slack.exe", ProcessClass::IletisimYayin},
    {"zoom.exe", ProcessClass::IletisimYayin},
    {"whatsapp.exe", ProcessClass::IletisimYayin},
    {"telegram.exe", ProcessClass::IletisimYayin},
    {"obs.exe", ProcessClass::IletisimYayin},
    {"obs64.exe", ProcessClass::IletisimYayin},
    {"obs32.exe", ProcessClass::IletisimYayin},
    {"streamlabs obs.exe", ProcessClass::IletisimYayin},
    {"xsplit.core.exe", ProcessClass::IletisimYayin},
    {"medal.exe", ProcessClass::IletisimYayin},
    {"medalencoder.exe", ProcessClass::IletisimYayin},
    {"bdcam.exe", ProcessClass::IletisimYayin},
    {"fraps.exe", ProcessClass::IletisimYayin},
    {"dxtory.exe", ProcessClass::IletisimYayin},
    {"nvidia share.exe", ProcessClass::IletisimYayin},
    {"nvidia overlay.exe", ProcessClass::IletisimYayin},
    {"amdrsserv.exe", ProcessClass::IletisimYayin},
    {"gamebar.exe", ProcessClass::IletisimYayin},
    {"gamebarftserver.exe", ProcessClass::IletisimYayin},
    {"broadcastdvrserver.exe", ProcessClass::IletisimYayin},
    {"overwolf.exe", ProcessClass::IletisimYayin},
    {"overwolfbrowser.exe", ProcessClass::IletisimYayin},
});

// Unicode's White_Space characters below 0x80.
bool is_ascii_space(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and would
// pass as less than 0x80. An empty name counts as ASCII.
bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Almost every image name is ASCII, where trimming and lower-casing need no tables.
std::string normalise_ascii(std::string_view name) {
  // The kept part is [begin, end). A name of white space alone moves begin up to end, which gives
  // an empty key.
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && is_ascii_space(static_cast<unsigned char>(name[begin]))) ++begin;
  while (end > begin && is_ascii_space(static_cast<unsigned char>(name[end - 1]))) --end;
  std::string out(name.substr(begin, end - begin));
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Handles names with at least one byte outside ASCII. "VIVALDI.EXE" followed by a no-break space
// comes here and leaves as "vivaldi.exe", the same key the ASCII path gives for the plain name.
std::string normalise_unicode(std::string_view name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // Both indexes count UTF-16 units, but they move by whole code points, so a surrogate pair is
  // never split.
  int32_t begin = 0;
  int32_t end = text.length();
  while (begin < end && u_hasBinaryProperty(text.char32At(begin), UCHAR_WHITE_SPACE)) begin = text.moveIndex32(begin, 1);
  while (end > begin) {
    // end is exclusive, so the last character starts one code point before it. The loop condition
    // keeps this step from running on an empty range.
    const int32_t last = text.moveIndex32(end, -1);
    if (!u_hasBinaryProperty(text.char32At(last), UCHAR_WHITE_SPACE)) break;
    end = last;
  }
  icu::UnicodeString trimmed(text, begin, end - begin);
  // The root locale keeps the result independent of the user's language. Under Turkish rules a
  // capital "I" would become a dotless "ı", and "VIVALDI.EXE" would no longer match its table
  // entry.
  trimmed.toLower(icu::Locale::getRoot());
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

}  // namespace

// These texts end up in log lines, so changing one changes what a reader of the logs must search
// for.
std::string_view process_class_text(ProcessClass value) noexcept {
  switch (value) {
    case ProcessClass::Oyun: return "oyun";
    case ProcessClass::Tarayici: return "tarayici";
    case ProcessClass::Antivirus: return "antivirus";
    case ProcessClass::Guncelleyici: return "guncelleyici";
    case ProcessClass::IletisimYayin: return "iletisim_yayin";
    case ProcessClass::Diger: return "diger";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new class lacks its text here.
  return "diger";
}

std::string normalise_image_name(std::string_view name) {
  return is_ascii(name) ? normalise_ascii(name) : normalise_unicode(name);
}

// Searches the table from the top and falls back to Diger, which also covers an empty name. "
// Chrome.EXE " becomes "chrome.exe" and gives Tarayici; "chrome.exe.bak" matches nothing and gives
// Diger.
ProcessClass classify_process_name(std::string_view name) {
  const std::string key = normalise_image_name(name);
  for (const auto& [member, cls] : kMembers) {
    if (member == key) return cls;
  }
  return ProcessClass::Diger;
}

// Narrower than the class Oyun: "riotclientux.exe" and "vgc.exe" belong to that class but are
// false here.
bool is_game_process(std::string_view name) {
  const std::string key = normalise_image_name(name);
  return key == "valorant.exe" || key == "valorant-win64-shipping.exe";
}

// Compares without trimming or allocating, so " valorant.exe" differs from "valorant.exe" here
// although both normalise to one key. Bytes outside ASCII must be identical.
bool same_image_name(std::string_view a, std::string_view b) noexcept {
  // The sizes must be compared first: this form of std::equal takes no end for b and would read
  // past a shorter one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace orvek::capture

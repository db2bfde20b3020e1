// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every text the operator reads that the logic writes: message box titles and texts, and the words of
// the display boxes. Message texts are UTF-8; box texts are 8-bit characters as on the line.
// The messages are in Czech, the source of their translations (translations/zmk7_*.ts), which the
// translators' tools find by QT_TRANSLATE_NOOP. Windows' own texts are Phrases, shown in English.

#include <string_view>

#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace zmk7::texts {

// A text in both of the operator's languages, Czech first.
struct Phrase {
    std::string_view cs;
    std::string_view en;
};

// --- the link ---
inline constexpr std::string_view kNoAnswer = QT_TRANSLATE_NOOP("zmk7", "Deska neodpovídá !");
inline constexpr std::string_view kNoAnswerTitle = QT_TRANSLATE_NOOP("zmk7", " Chyba komunikace ");
inline constexpr std::string_view kTooLong = QT_TRANSLATE_NOOP("zmk7", "Řetězec obsahuje příliš mnoho znaků ?");
inline constexpr std::string_view kTooLongTitle = QT_TRANSLATE_NOOP("zmk7", " chyba zadání ");

// --- the serial port ---
inline constexpr std::string_view kPortFailureTitle = QT_TRANSLATE_NOOP("zmk7", " Chyba sériového portu ");
// %1 the device ("/dev/ttyUSB0"); %2 the system's reason.
inline constexpr std::string_view kPortCannotOpen = QT_TRANSLATE_NOOP("zmk7", "Sériový port %1 nelze otevřít.");
inline constexpr std::string_view kPortCannotOpenBecause =
    QT_TRANSLATE_NOOP("zmk7", "Sériový port %1 nelze otevřít (%2).");
inline constexpr std::string_view kPortNotFound = QT_TRANSLATE_NOOP(
    "zmk7",
    "Zařízení neexistuje. Připojte převodník, nebo zvolte jiné zařízení: v nabídce Port... "
    "(pravé tlačítko myši na prázdném místě okna) nebo volbou --port (například --port /dev/ttyUSB0).");
inline constexpr std::string_view kPortPermissionDenied =
    QT_TRANSLATE_NOOP("zmk7",
                      "Uživatel nemá k zařízení přístup. Přidejte ho do skupiny dialout "
                      "(sudo usermod -aG dialout $USER), odhlaste se a znovu se přihlaste.");
inline constexpr std::string_view kPortBusy = QT_TRANSLATE_NOOP("zmk7", "Port používá jiný program. Ukončete ho.");
// %1 who holds the port ("PID 1234, minicom").
inline constexpr std::string_view kPortBusyHeld =
    QT_TRANSLATE_NOOP("zmk7", "Port používá jiný program (%1). Ukončete ho.");
inline constexpr std::string_view kPortOther = QT_TRANSLATE_NOOP("zmk7", "Zkontrolujte zařízení a jeho připojení.");
inline constexpr std::string_view kPortRetried =
    QT_TRANSLATE_NOOP("zmk7", "Panel běží dál a před každým spojením se zdrojem zkusí port otevřít znovu.");
// %1 the broadcast ("*SDOWN*").
inline constexpr std::string_view kBroadcastNotSent = QT_TRANSLATE_NOOP("zmk7", "Povel %1 nebyl odeslán!");

// --- the operator's entries ---
inline constexpr std::string_view kInputErrorTitle = QT_TRANSLATE_NOOP("zmk7", " chyba zadání ");
inline constexpr std::string_view kNoAddress =
    QT_TRANSLATE_NOOP("zmk7", "Adresa desky není platná: zadejte celé číslo od 0 do 255.\nPříkaz nebyl odeslán.");
// %1 the names of the refused boxes, joined by kNamesJoin and, for the last, kNamesJoinLast.
inline constexpr std::string_view kInvalidValue = QT_TRANSLATE_NOOP(
    "zmk7",
    "Neplatná hodnota: %1.\nZadejte číslo od 0,0 do 999,9 (s desetinnou tečkou nebo čárkou).\nPříkaz nebyl "
    "odeslán.");
inline constexpr std::string_view kNamesJoin = QT_TRANSLATE_NOOP("zmk7", "%1, %2");
inline constexpr std::string_view kNamesJoinLast = QT_TRANSLATE_NOOP("zmk7", "%1 a %2");
// The entry boxes as the operator knows them; %1 the channel (1..3).
inline constexpr std::string_view kVsetName = QT_TRANSLATE_NOOP("zmk7", "nastavené napětí kanálu %1");
inline constexpr std::string_view kLowSenseName = QT_TRANSLATE_NOOP("zmk7", "dolní mez kanálu %1");
inline constexpr std::string_view kHighSenseName = QT_TRANSLATE_NOOP("zmk7", "horní mez kanálu %1");
inline constexpr std::string_view kLow200Name = QT_TRANSLATE_NOOP("zmk7", "dolní mez tolerance 200 V");
inline constexpr std::string_view kHigh200Name = QT_TRANSLATE_NOOP("zmk7", "horní mez tolerance 200 V");

// --- faults of the program itself ---
inline constexpr std::string_view kInternalErrorTitle = QT_TRANSLATE_NOOP("zmk7", " Chyba programu ");
// %1 what failed, as the program says it.
inline constexpr std::string_view kInternalError = QT_TRANSLATE_NOOP("zmk7", "Vnitřní chyba programu: %1");
inline constexpr std::string_view kSimulatorTroubleTitle = QT_TRANSLATE_NOOP("zmk7", " Chyba simulátoru ");
// %1 why.
inline constexpr std::string_view kSimulatorTrouble = QT_TRANSLATE_NOOP("zmk7", "Simulovaný zdroj nelze spustit (%1).");

// --- the notices of faults ---
// Follows a notice's text when its fault is told again: %1 how many times in all, %2 the local time of the last.
inline constexpr std::string_view kNoticeRepeated = QT_TRANSLATE_NOOP("zmk7", "\n\nHlášeno %1×, naposledy v %2.");

// --- the record ---
inline constexpr std::string_view kRecordTroubleTitle = QT_TRANSLATE_NOOP("zmk7", " Chyba záznamu ");
// %1 what failed; polling goes on.
inline constexpr std::string_view kRecordTrouble =
    QT_TRANSLATE_NOOP("zmk7", "Deník panelu nelze zapsat. Panel běží dál.\n\n%1");

// --- the metrics ---
inline constexpr std::string_view kMetricsTroubleTitle = QT_TRANSLATE_NOOP("zmk7", " Chyba metrik ");
// %1 why; polling goes on without them.
inline constexpr std::string_view kMetricsTrouble =
    QT_TRANSLATE_NOOP("zmk7", "Metriky nelze nabízet. Panel běží dál bez nich.\n\n%1");

// --- the MQTT broker ---
inline constexpr std::string_view kBrokerTroubleTitle = QT_TRANSLATE_NOOP("zmk7", " Chyba MQTT ");
// %1 what failed; polling goes on and the connection is tried again.
inline constexpr std::string_view kBrokerTrouble =
    QT_TRANSLATE_NOOP("zmk7", "Spojení s MQTT brokerem selhalo. Panel měří dál a spojení sám obnoví.\n\n%1");

// --- the alarm command ---
inline constexpr std::string_view kAlarmCommandTroubleTitle = QT_TRANSLATE_NOOP("zmk7", " Chyba příkazu alarmu ");
// %1 what failed; further failures are only counted.
inline constexpr std::string_view kAlarmCommandTrouble =
    QT_TRANSLATE_NOOP("zmk7", "Příkaz alarmu selhal. Alarmy platí dál; další selhání se jen počítají.\n\n%1");

// --- the port chooser ---
inline constexpr std::string_view kPortChooserTitle = QT_TRANSLATE_NOOP("zmk7", "Sériový port - ZMK7");
inline constexpr std::string_view kPortChooserListed = QT_TRANSLATE_NOOP("zmk7", "Sériové porty tohoto počítače:");
inline constexpr std::string_view kPortChooserNoneListed =
    QT_TRANSLATE_NOOP("zmk7", "Systém nehlásí žádný sériový port. Zadejte cestu k zařízení.");
inline constexpr std::string_view kPortChooserDeviceColumn = QT_TRANSLATE_NOOP("zmk7", "Zařízení");
inline constexpr std::string_view kPortChooserDescriptionColumn = QT_TRANSLATE_NOOP("zmk7", "Popis");
inline constexpr std::string_view kPortChooserUsbColumn = QT_TRANSLATE_NOOP("zmk7", "USB (VID:PID)");
inline constexpr std::string_view kPortChooserField = QT_TRANSLATE_NOOP("zmk7", "Zařízení:");
inline constexpr std::string_view kPortChooserOpen = QT_TRANSLATE_NOOP("zmk7", "Otevřít");
inline constexpr std::string_view kPortChooserCancel = QT_TRANSLATE_NOOP("zmk7", "Zrušit");
inline constexpr std::string_view kPortChooserRefresh = QT_TRANSLATE_NOOP("zmk7", "Obnovit seznam");
inline constexpr std::string_view kPortChooserClosesTheOld =
    QT_TRANSLATE_NOOP("zmk7", "Otevřením se dosavadní port zavře; volba platí i při příštím spuštění.");

// --- the channel panels ---
inline constexpr std::string_view kVolts = " V";
inline constexpr std::string_view kAmperes = " A";
inline constexpr std::string_view kWatts = " W";
inline constexpr std::string_view kNoValue = "----";
inline constexpr std::string_view kOffline = " OFFLINE";
inline constexpr std::string_view kStatusOn = "On / ";
inline constexpr std::string_view kStatusOff = "Off / ";
inline constexpr std::string_view kStatusAutomatic = "Aut.";
inline constexpr std::string_view kStatusManual = "Man.";
inline constexpr std::string_view kStatusFaults = " - ";
inline constexpr std::string_view kFuse = "Fuse";
inline constexpr std::string_view kOverCurrent = ", OverCurrent";
inline constexpr std::string_view kOverVoltage = ", OverVoltage";
inline constexpr std::string_view kPfcFail = ", PFC-fail";

// --- the alarms ---
// What raised each, in the order of AlarmKind; a trip is followed by its fault's name ("Fuse").
inline constexpr Phrase kAlarmTrip{"Vypnutí ochranou", "Trip"};
inline constexpr Phrase kAlarmInterlock{"Blokování (INTERLOCK)", "Interlock"};
inline constexpr Phrase kAlarmBypass{"Blokování přemostěno (BYPASS)", "Interlock bypassed"};
inline constexpr Phrase kAlarmNoAnswer{"Deska neodpovídá", "No answer"};
inline constexpr Phrase kAlarmChannelLost{"Kanál ztracen (OFFLINE)", "Channel lost (OFFLINE)"};
inline constexpr Phrase kAlarmAddressInvalid{"Neplatná adresa desky", "Crate address not valid"};
inline constexpr Phrase kAlarmRecord{"Chyba záznamu", "Record fault"};
inline constexpr Phrase kAlarmBroker{"Chyba MQTT", "MQTT broker fault"};
inline constexpr Phrase kAlarmMetrics{"Chyba metrik", "Metrics fault"};
inline constexpr Phrase kAlarmLatched{"Kanál blokován po vypnutí ochranou", "Latched off after a trip"};
// Priorities, low to high, and states in the order of AlarmState.
inline constexpr Phrase kPriorityLow{"nízká", "low"};
inline constexpr Phrase kPriorityMedium{"střední", "medium"};
inline constexpr Phrase kPriorityHigh{"vysoká", "high"};
inline constexpr Phrase kStateNormal{"v pořádku", "normal"};
inline constexpr Phrase kStateActiveUnacknowledged{"trvá, nepotvrzen", "active, unacknowledged"};
inline constexpr Phrase kStateActiveAcknowledged{"trvá, potvrzen", "active, acknowledged"};
inline constexpr Phrase kStateReturnedUnacknowledged{"pominul, nepotvrzen", "returned, unacknowledged"};
inline constexpr Phrase kStateShelved{"odložen", "shelved"};
// A desktop notification's body: followed by the local time the alarm was raised.
inline constexpr Phrase kAlarmRaisedAt{"Vyhlášen", "Raised"};
// --- ramps, soft limits and trip latches ---
// The notices of a refused command, a title for each kind: %1 the crate, %2 the channel (1..3), then as
// each says.
inline constexpr std::string_view kLimitTitle = QT_TRANSLATE_NOOP("zmk7", " Mez napětí kanálu ");
inline constexpr std::string_view kLatchedTitle = QT_TRANSLATE_NOOP("zmk7", " Kanál blokován ");
inline constexpr std::string_view kRampTitle = QT_TRANSLATE_NOOP("zmk7", " Rampa ");
// %3 the voltage asked, %4 the channel's limit, both "800.0".
inline constexpr std::string_view kAboveLimit = QT_TRANSLATE_NOOP(
    "zmk7", "Deska %1, nastavené napětí kanálu %2: %3 V je nad mezí kanálu %4 V.\nPříkaz nebyl odeslán.");
// %3 the fault ("OverCurrent").
inline constexpr std::string_view kLatchedOff = QT_TRANSLATE_NOOP(
    "zmk7",
    "Deska %1, kanál %2 zůstává vypnutý po vypnutí ochranou (%3). Zrušte blokování v okně alarmů nebo v "
    "nastavení kanálu.\nPříkaz nebyl odeslán.");
inline constexpr std::string_view kRestoreLatched = QT_TRANSLATE_NOOP(
    "zmk7",
    "RESTORE by zapnul kanál %2 desky %1, který zůstává vypnutý po vypnutí ochranou (%3). Nejprve zrušte "
    "blokování.\nPříkaz nebyl odeslán.");
inline constexpr std::string_view kNoRampStart = QT_TRANSLATE_NOOP(
    "zmk7",
    "Deska %1, kanál %2: rampa nemá odkud začít: kanál není zapnutý s čerstvým odečtem a žádné nastavené "
    "napětí zatím nebylo potvrzeno.\nPříkaz nebyl odeslán.");
inline constexpr std::string_view kOnNeedsReading = QT_TRANSLATE_NOOP(
    "zmk7", "Deska %1, kanál %2: zapnutí s rampou potřebuje čerstvý odečet kanálu.\nPříkaz nebyl odeslán.");
// A ramping channel: %1 the target ("800.0"), %2 the time left ("1 min 10 s left").
inline constexpr Phrase kRamping{"rampa na %1 V, %2", "ramping to %1 V, %2"};
// A tile's rates: %1 up, %2 down, "-" for none.
inline constexpr Phrase kRampRates{"rampa %1 / %2 V/s", "ramp %1 / %2 V/s"};
// A latched channel: %1 the fault, %2 the action ("off").
inline constexpr Phrase kLatchedAfter{"blokován po %1 (akce %2)", "latched off after %1 (action %2)"};

// --- the alarm window ---
inline constexpr Phrase kAlarmsTitle{"Alarmy", "Alarms"};
// Follows the title while some are unacknowledged: "Alarms — 3 unacknowledged".
inline constexpr Phrase kAlarmsUnacknowledged{" — nepotvrzených: %1", " — %1 unacknowledged"};
// The list's columns, left to right.
inline constexpr Phrase kAlarmColumnTime{"Čas", "Time"};
inline constexpr Phrase kAlarmColumnCrate{"Zdroj", "Crate"};
inline constexpr Phrase kAlarmColumnChannel{"Kanál", "Channel"};
inline constexpr Phrase kAlarmColumnAlarm{"Alarm", "Alarm"};
inline constexpr Phrase kAlarmColumnPriority{"Priorita", "Priority"};
inline constexpr Phrase kAlarmColumnState{"Stav", "State"};
// "channel 1", followed by the channel's name in brackets when it has one.
inline constexpr Phrase kAlarmChannel{"kanál %1", "channel %1"};
// A shelved alarm's state goes on: "shelved until 14:30, <reason>".
inline constexpr Phrase kShelvedUntil{" do %1, %2", " until %1, %2"};
// Whether a shelved alarm's condition still stands.
inline constexpr Phrase kShelvedStanding{"; trvá", "; still active"};
inline constexpr Phrase kShelvedReturned{"; pominul", "; returned"};
inline constexpr Phrase kAcknowledge{"&Potvrdit", "&Acknowledge"};
inline constexpr Phrase kAcknowledgeAll{"Potvrdit &vše", "Acknowledge a&ll"};
inline constexpr Phrase kShelve{"&Odložit...", "&Shelve..."};
inline constexpr Phrase kUnshelve{"&Vrátit z odložení", "&Unshelve"};
// Lets a channel latched off after its trip take ON and set-voltage commands again.
inline constexpr Phrase kClearTripButton{"&Zrušit blokování", "&Clear trip"};
// The shelving dialog.
inline constexpr Phrase kShelveTitle{"Odložit alarm", "Shelve alarm"};
inline constexpr Phrase kShelveWhich{"Odložit: %1", "Shelve: %1"};
inline constexpr Phrase kShelveReason{"&Důvod:", "&Reason:"};
inline constexpr Phrase kShelveFor{"&Na dobu:", "&For:"};
// The end of the shelving if it began now: "until 14:30".
inline constexpr Phrase kShelveEnds{"do %1", "until %1"};
inline constexpr Phrase kShelveNoReason{"Uveďte důvod odložení.", "Give the reason for shelving."};
inline constexpr Phrase kMinutes{"%1 min", "%1 min"};
inline constexpr Phrase kHours{"%1 h", "%1 h"};

// --- the channel settings ---
// The title goes on: "Channel settings - crate 5 (cathode) - ZMK7".
inline constexpr Phrase kChannelSettingsTitle{"Nastavení kanálů", "Channel settings"};
inline constexpr Phrase kChannelChooser{"&Kanál:", "C&hannel:"};
// "Channel 1", followed by the channel's name in brackets when it has one.
inline constexpr Phrase kChannelChoice{"Kanál %1", "Channel %1"};
inline constexpr Phrase kRampUpField{"Rampa &nahoru (V/s):", "Ramp &up (V/s):"};
inline constexpr Phrase kRampDownField{"Rampa &dolů (V/s):", "Ramp &down (V/s):"};
inline constexpr Phrase kNoRampHint{"0 = bez rampy", "0 = no ramp"};
inline constexpr Phrase kMaxVoltageField{"&Nejvyšší napětí (V):", "&Max voltage (V):"};
inline constexpr Phrase kNoLimitHint{"prázdné = bez omezení", "empty = no limit"};
inline constexpr Phrase kOnTripHeading{"Při vypnutí ochranou", "On a trip"};
// The actions in the order of TripAction.
inline constexpr Phrase kTripNone{"nic (jen alarm)", "none (the alarm only)"};
inline constexpr Phrase kTripOff{"vypnout kanál", "off (this channel)"};
inline constexpr Phrase kTripRampDown{"rampou dolů, pak vypnout", "ramp down, then off"};
inline constexpr Phrase kTripAllOff{"vypnout vše (všechny desky)", "all off (every crate)"};
inline constexpr Phrase kNotLatched{"Kanál není po vypnutí ochranou zablokován.", "Not latched off after a trip."};
inline constexpr Phrase kClearTrip{"&Odblokovat", "C&lear trip"};
inline constexpr Phrase kChannelNotSaved{"Neuloženo: soubor nastavení nelze zapsat.",
                                         "Not saved: the settings file cannot be written."};

// --- the procedure window ---
inline constexpr Phrase kProcedureTitle{"Postup", "Procedure"};
inline constexpr Phrase kProcedureNone{"Není načten žádný postup.", "No procedure loaded."};
// %1 the procedure's name, %2 its file.
inline constexpr Phrase kProcedureNamed{"%1 (%2)", "%1 (%2)"};
inline constexpr Phrase kProcedureNotLoaded{"Postup nebyl načten: %1", "The procedure was not loaded: %1"};
// %1 the run's state word ("running").
inline constexpr Phrase kProcedureState{"Stav: %1", "State: %1"};
// %1 the step's number, %2 how many, %3 the time in it ("1 min 5 s").
inline constexpr Phrase kProcedureStepTime{"Krok %1 z %2, trvá %3", "Step %1 of %2, for %3"};
// %1 how long the step lasts at most ("1 min 0 s"): a hold's length, a wait's time-out.
inline constexpr Phrase kProcedureStepOf{" z %1", " of %1"};
// %1 the condition ("current < 2 A"), %2 its value ("1.5 A").
inline constexpr Phrase kProcedureSeenHolds{"%1: %2, splněno", "%1: %2, holds"};
inline constexpr Phrase kProcedureSeenNotYet{"%1: %2, nesplněno", "%1: %2, does not hold"};
inline constexpr Phrase kProcedureNoReading{"zatím bez odečtu", "no reading yet"};
// %1 why it failed or was aborted.
inline constexpr Phrase kProcedureWhy{"Proč: %1", "Why: %1"};
inline constexpr Phrase kProcedureFailures{"Selhané kroky:", "Steps that failed:"};
inline constexpr Phrase kProcedureNeedsPolling{"Postup potřebuje dotazování desek: nejprve stiskněte Start.",
                                               "A procedure needs the crates polled: press Start first."};
inline constexpr Phrase kProcedureAnotherRun{
    "Běží jiný postup nebo obnova: tento postup spusťte, až skončí nebo bude přerušen.",
    "Another run is going on: run this procedure once it has ended or been aborted."};
inline constexpr Phrase kProcedureOpen{"&Otevřít...", "&Open..."};
inline constexpr Phrase kProcedureRun{"&Spustit", "&Run"};
inline constexpr Phrase kProcedurePause{"&Pozastavit", "&Pause"};
inline constexpr Phrase kProcedureResume{"P&okračovat", "Res&ume"};
inline constexpr Phrase kProcedureAbort{"P&řerušit", "&Abort"};
inline constexpr Phrase kProcedureRehearse{"&Vyzkoušet nanečisto", "Re&hearse"};
inline constexpr Phrase kProcedureAborted{"přerušil operátor", "aborted by the operator"};
inline constexpr Phrase kProcedureYes{"Ano, pokračovat", "Yes, go on"};
inline constexpr Phrase kProcedureNo{"Ne, zastavit", "No, stop"};
inline constexpr Phrase kProcedureUnrehearsed{
    "Tento postup nebyl od poslední změny vyzkoušen nanečisto. Přesto jej spustit na zdrojích?",
    "This procedure has not been rehearsed since it changed. Run it on the crates anyway?"};
inline constexpr Phrase kProcedureRunAnyway{"Přesto spustit", "Run anyway"};
inline constexpr Phrase kProcedureCancel{"Zrušit", "Cancel"};
inline constexpr Phrase kProcedureRehearsing{"Zkouška nanečisto běží...", "Rehearsing..."};
// %1 the time it would take ("1 min 18 s").
inline constexpr Phrase kProcedureWouldSucceed{"Zkouška: uspěl by za %1", "Rehearsal: would succeed in %1"};
// %1 the time until it failed, %2 why.
inline constexpr Phrase kProcedureWouldFail{"Zkouška: selhal by po %1: %2", "Rehearsal: would fail after %1: %2"};
// %1 the lines shown, %2 the timeline's lines.
inline constexpr Phrase kProcedureTimelineCut{"Zobrazeno posledních %1 z %2 řádků průběhu.",
                                              "The last %1 of the timeline's %2 lines are shown."};
// --- the snapshot window ---
// The title goes on: "Snapshot - ZMK7".
inline constexpr Phrase kSnapshotTitle{"Snímek nastavení", "Snapshot"};
inline constexpr Phrase kSnapshotCrate{"&Deska:", "&Crate:"};
inline constexpr Phrase kSnapshotAllWatched{"všechny sledované", "all watched crates"};
inline constexpr Phrase kSnapshotSave{"&Uložit...", "&Save..."};
inline constexpr Phrase kSnapshotOpen{"&Otevřít...", "&Open..."};
inline constexpr Phrase kSnapshotThreshold{"&Práh (V):", "&Threshold (V):"};
inline constexpr Phrase kSnapshotHideEqual{"&Skrýt shodné", "&Hide equal"};
inline constexpr Phrase kSnapshotDryRun{"&Zkouška nanečisto", "&Dry run"};
inline constexpr Phrase kSnapshotRestore{"&Obnovit...", "&Restore..."};
inline constexpr Phrase kSnapshotNone{"Žádný snímek: uložte nebo otevřete soubor.",
                                      "No snapshot: save or open a file."};
// "Opened /x/a.json, taken 2026-12-25T14:03:10+01:00 by anna on lab7".
inline constexpr Phrase kSnapshotOpened{"Otevřen %1, pořízen %2 (%3 na %4)", "Opened %1, taken %2 by %3 on %4"};
inline constexpr Phrase kSnapshotSaved{"Uloženo do %1", "Saved to %1"};
inline constexpr Phrase kSnapshotNoCrates{"Žádná deska k uložení.", "No crate to save."};
// "Total: 12 commands, about 34 s".
inline constexpr Phrase kSnapshotTotal{"Celkem: příkazů %1, asi %2 s", "Total: %1 commands, about %2 s"};
inline constexpr Phrase kSnapshotNothingToSend{"Snímek nezná nic, co by šlo poslat.",
                                               "The snapshot knows nothing to send."};
// "Send 12 commands to crates 0, 5 (about 34 s)?"
inline constexpr Phrase kSnapshotConfirm{"Poslat %1 příkazů deskám %2 (asi %3 s)?",
                                         "Send %1 commands to crates %2 (about %3 s)?"};
inline constexpr Phrase kSnapshotLoosening{"Obnovení uvolní tyto ochrany:", "The restore loosens these protections:"};
inline constexpr Phrase kSnapshotGoOn{"Pokračovat", "Go on"};
inline constexpr Phrase kSnapshotLoosen{"Uvolnit ochrany a obnovit", "Loosen them and restore"};
inline constexpr Phrase kSnapshotCancel{"Zrušit", "Cancel"};
inline constexpr Phrase kSnapshotRestoring{"Obnovuje se: příkazů %1.", "Restoring: %1 commands."};

}  // namespace zmk7::texts

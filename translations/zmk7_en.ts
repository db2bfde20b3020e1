<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="cs">
<context>
    <name>zmk7</name>
    <message>
        <source>Deska neodpovídá !</source>
        <translation>The crate does not answer!</translation>
    </message>
    <message>
        <source> Chyba komunikace </source>
        <translation> Communication error </translation>
    </message>
    <message>
        <source>Řetězec obsahuje příliš mnoho znaků ?</source>
        <translation>The text has too many characters.</translation>
    </message>
    <message>
        <source> chyba zadání </source>
        <translation> Entry error </translation>
    </message>
    <message>
        <source> Chyba sériového portu </source>
        <translation> Serial port error </translation>
    </message>
    <message>
        <source>Sériový port %1 nelze otevřít.</source>
        <translation>The serial port %1 cannot be opened.</translation>
    </message>
    <message>
        <source>Sériový port %1 nelze otevřít (%2).</source>
        <translation>The serial port %1 cannot be opened (%2).</translation>
    </message>
    <message>
        <source>Zařízení neexistuje. Připojte převodník, nebo zvolte jiné zařízení: v nabídce Port... (pravé tlačítko myši na prázdném místě okna) nebo volbou --port (například --port /dev/ttyUSB0).</source>
        <translation>The device does not exist. Connect the adapter, or choose another device: in the menu entry Port... (right mouse button on an empty place of the window) or with the option --port (for example --port /dev/ttyUSB0).</translation>
    </message>
    <message>
        <source>Uživatel nemá k zařízení přístup. Přidejte ho do skupiny dialout (sudo usermod -aG dialout $USER), odhlaste se a znovu se přihlaste.</source>
        <translation>The user has no access to the device. Add the user to the group dialout (sudo usermod -aG dialout $USER), log out and log in again.</translation>
    </message>
    <message>
        <source>Port používá jiný program. Ukončete ho.</source>
        <translation>Another program uses the port. End it.</translation>
    </message>
    <message>
        <source>Port používá jiný program (%1). Ukončete ho.</source>
        <translation>Another program uses the port (%1). End it.</translation>
    </message>
    <message>
        <source>Zkontrolujte zařízení a jeho připojení.</source>
        <translation>Check the device and its connection.</translation>
    </message>
    <message>
        <source>Panel běží dál a před každým spojením se zdrojem zkusí port otevřít znovu.</source>
        <translation>The panel goes on and tries to open the port again before each exchange with the crate.</translation>
    </message>
    <message>
        <source>Povel %1 nebyl odeslán!</source>
        <translation>The command %1 was not sent!</translation>
    </message>
    <message>
        <source>Adresa desky není platná: zadejte celé číslo od 0 do 255.
Příkaz nebyl odeslán.</source>
        <translation>The crate address is not valid: enter a whole number from 0 to 255.
Nothing was sent.</translation>
    </message>
    <message>
        <source>Neplatná hodnota: %1.
Zadejte číslo od 0,0 do 999,9 (s desetinnou tečkou nebo čárkou).
Příkaz nebyl odeslán.</source>
        <translation>Not a valid value: %1.
Enter a number from 0.0 to 999.9 (with a decimal point or comma).
Nothing was sent.</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>%1 a %2</source>
        <translation>%1 and %2</translation>
    </message>
    <message>
        <source>nastavené napětí kanálu %1</source>
        <translation>set voltage of channel %1</translation>
    </message>
    <message>
        <source>dolní mez kanálu %1</source>
        <translation>low sense limit of channel %1</translation>
    </message>
    <message>
        <source>horní mez kanálu %1</source>
        <translation>high sense limit of channel %1</translation>
    </message>
    <message>
        <source>dolní mez tolerance 200 V</source>
        <translation>low limit of the 200 V tolerance</translation>
    </message>
    <message>
        <source>horní mez tolerance 200 V</source>
        <translation>high limit of the 200 V tolerance</translation>
    </message>
    <message>
        <source> Chyba programu </source>
        <translation> Program error </translation>
    </message>
    <message>
        <source>Vnitřní chyba programu: %1</source>
        <translation>Internal error of the program: %1</translation>
    </message>
    <message>
        <source> Chyba simulátoru </source>
        <translation> Simulator error </translation>
    </message>
    <message>
        <source>Simulovaný zdroj nelze spustit (%1).</source>
        <translation>The simulated crate cannot be started (%1).</translation>
    </message>
    <message>
        <source>

Hlášeno %1×, naposledy v %2.</source>
        <translation>

Told %1 times, last at %2.</translation>
    </message>
    <message>
        <source> Chyba záznamu </source>
        <translation> Record error </translation>
    </message>
    <message>
        <source>Deník panelu nelze zapsat. Panel běží dál.

%1</source>
        <translation>The panel&apos;s record cannot be written. The panel goes on.

%1</translation>
    </message>
    <message>
        <source> Chyba metrik </source>
        <translation> Metrics error </translation>
    </message>
    <message>
        <source>Metriky nelze nabízet. Panel běží dál bez nich.

%1</source>
        <translation>The metrics cannot be served. The panel goes on without them.

%1</translation>
    </message>
    <message>
        <source> Chyba MQTT </source>
        <translation> MQTT error </translation>
    </message>
    <message>
        <source>Spojení s MQTT brokerem selhalo. Panel měří dál a spojení sám obnoví.

%1</source>
        <translation>The connection to the MQTT broker failed. The panel goes on measuring and restores the connection itself.

%1</translation>
    </message>
    <message>
        <source> Chyba příkazu alarmu </source>
        <translation> Alarm command error </translation>
    </message>
    <message>
        <source>Příkaz alarmu selhal. Alarmy platí dál; další selhání se jen počítají.

%1</source>
        <translation>The alarm command failed. The alarms still hold; further failures are only counted.

%1</translation>
    </message>
    <message>
        <source>Sériový port - ZMK7</source>
        <translation>Serial port - ZMK7</translation>
    </message>
    <message>
        <source>Sériové porty tohoto počítače:</source>
        <translation>This computer&apos;s serial ports:</translation>
    </message>
    <message>
        <source>Systém nehlásí žádný sériový port. Zadejte cestu k zařízení.</source>
        <translation>The system reports no serial port. Enter the path of the device.</translation>
    </message>
    <message>
        <source>Zařízení</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Popis</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>USB (VID:PID)</source>
        <translation>USB (VID:PID)</translation>
    </message>
    <message>
        <source>Zařízení:</source>
        <translation>Device:</translation>
    </message>
    <message>
        <source>Otevřít</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Zrušit</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Obnovit seznam</source>
        <translation>Refresh the list</translation>
    </message>
    <message>
        <source>Otevřením se dosavadní port zavře; volba platí i při příštím spuštění.</source>
        <translation>Opening closes the port used so far; the choice holds at the next start too.</translation>
    </message>
    <message>
        <source> Mez napětí kanálu </source>
        <translation> Channel&apos;s voltage limit </translation>
    </message>
    <message>
        <source> Kanál blokován </source>
        <translation> Channel latched off </translation>
    </message>
    <message>
        <source> Rampa </source>
        <translation> Ramp </translation>
    </message>
    <message>
        <source>Deska %1, nastavené napětí kanálu %2: %3 V je nad mezí kanálu %4 V.
Příkaz nebyl odeslán.</source>
        <translation>Crate %1, set voltage of channel %2: %3 V is above the channel&apos;s limit of %4 V.
Nothing was sent.</translation>
    </message>
    <message>
        <source>Deska %1, kanál %2 zůstává vypnutý po vypnutí ochranou (%3). Zrušte blokování v okně alarmů nebo v nastavení kanálu.
Příkaz nebyl odeslán.</source>
        <translation>Crate %1, channel %2 is latched off after its trip (%3). Clear the trip in the alarm window or the channel settings first.
Nothing was sent.</translation>
    </message>
    <message>
        <source>RESTORE by zapnul kanál %2 desky %1, který zůstává vypnutý po vypnutí ochranou (%3). Nejprve zrušte blokování.
Příkaz nebyl odeslán.</source>
        <translation>RESTORE would switch on crate %1, channel %2, latched off after its trip (%3). Clear the trip first.
Nothing was sent.</translation>
    </message>
    <message>
        <source>Deska %1, kanál %2: rampa nemá odkud začít: kanál není zapnutý s čerstvým odečtem a žádné nastavené napětí zatím nebylo potvrzeno.
Příkaz nebyl odeslán.</source>
        <translation>Crate %1, channel %2: the ramp has nowhere to start: the channel is not on with a fresh reading, and no set voltage was answered yet.
Nothing was sent.</translation>
    </message>
    <message>
        <source>Deska %1, kanál %2: zapnutí s rampou potřebuje čerstvý odečet kanálu.
Příkaz nebyl odeslán.</source>
        <translation>Crate %1, channel %2: ON with a ramp needs a fresh reading of the channel.
Nothing was sent.</translation>
    </message>
</context>
</TS>

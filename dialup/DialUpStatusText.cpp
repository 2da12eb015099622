/*
 * Turns a connection state number into a readable text by searching a constant table with a row
 * for each known state and a column for each language. TDialUp::StatusText comes here when a
 * notification carries no error; error numbers get their text from the service instead.
 */
#include "dialup/DialUpStatusText.h"

#include "dialup/DialUp.h"

#include <array>

namespace {

struct TStateTexts {
    // Stored in the row because the numbers have gaps, from 21 to 4096 and from 4099 to 8192, so a
    // row's position cannot stand for its state.
    int State;
    const char* English;
    const char* Czech;
    const char* Portuguese;
};

// The array's size follows from its rows, so a new state needs just a new row. Their order does
// not affect the lookup, but a number must not appear twice, since the first match is returned.
constexpr std::array kStateTexts{
    TStateTexts{0, "Opening port", "Otevírá se port", "Abrindo a porta"},
    TStateTexts{1, "Port opened", "Port otevřen", "Porta aberta"},
    TStateTexts{2, "Connecting device", "Probíhá spojování", "Conectando componente"},
    TStateTexts{3, "Device connected", "Navázáno spojení", "Componente conenctado"},
    TStateTexts{4, "All devices connected", "Všechna zařízení spojena", "Todos componentes conectados"},
    TStateTexts{5, "Start authenticating", "Začínají se ověřovat uživatelské informace", "Iniciando autenticaçao"},
    TStateTexts{6, "Authentication: notify", "Ověření: oznámení", "Autenticaçao: enviando"},
    TStateTexts{7, "Authentication: retry", "Ověření: opakování", "Autenticaçao: Reenviando"},
    TStateTexts{8, "Authentication: callback", "Ověření: zpětné volání", "Autenticaçao: Esperando"},
    TStateTexts{9, "Authentication: change password", "Ověření: změna hesla", "Autenticaçao: Senha incorreta"},
    TStateTexts{10, "Authentication: projecting", "Ověření: návrh", "Autenticaçao: enviando"},
    TStateTexts{11, "Authentication: link speed", "Ověření: spojovací rychlost", "Autenticaçao: Velocidade da linha"},
    TStateTexts{12, "Authentication: acknowledge", "Ověření: potvrzení", "Autenticaçao: enviando"},
    TStateTexts{13, "Authentication: reauthenticate", "Ověření: znovuověření", "Autenticaçao: Re-Autenticando"},
    TStateTexts{14, "Authenticated", "Ověřeno", "Autenticado"},
    TStateTexts{15, "Preparing for callback", "Příprava na zpetné volání", "Preparando para callback"},
    TStateTexts{16, "Waiting for modem reset", "Čeká se na reset modemu", "Esperando Reset do modem"},
    TStateTexts{17, "Waiting for callback", "Čeká se na zpětné volání", "Esperando callback"},
    TStateTexts{18, "Projected", "Navrhnuto", "Enviando"},
    TStateTexts{19, "Start authentication", "Ověřování uživatelských informací", "Autenticaçao iniciada"},
    TStateTexts{20, "Callback complete", "Zpetné volání hotovo", "Callback completo"},
    TStateTexts{21, "Logging on network", "Připojuje se na síť", "Logando na rede"},
    TStateTexts{4096, "Interactive", "Interakce", "Modo Interativo"},
    TStateTexts{4097, "Retry Authentication", "Opakování oveření", "Re-autenticar"},
    TStateTexts{4098, "Callback set by caller", "Zpeětné volání zvoleno uživatelem", "Callback foi conf. pelo destino"},
    TStateTexts{4099, "Password expired", "Platnost hesla vypršela", "Senha inválida"},
    TStateTexts{8192, "Connected", "Spojeno", "Conectado"},
    TStateTexts{8193, "Disconnected", "Rozpojeno", "Desconectado"},
};

}  // namespace

QString ConnStateText(int state, TLanguage language)
{
    // State 4097 in Czech passes the rows 0 to 21 and 4096, then returns "Opakování oveření".
    for (const TStateTexts& texts : kStateTexts) {
        if (texts.State != state)
            continue;
        // English leaves the switch and takes the return below it, as does a value outside the
        // enumeration, so a known state gets a text whatever the language. A new language needs a
        // column in the table and a case here.
        switch (language) {
        case Czech: return QString::fromUtf8(texts.Czech);
        case Portuguese: return QString::fromUtf8(texts.Portuguese);
        case English: break;
        }
        return QString::fromUtf8(texts.English);
    }
    // An unlisted state such as 22 gives an empty string rather than an error; handlers of
    // OnAsyncEvent still receive the number beside it.
    return {};
}

/*
 * Keeps every message text in four parallel tables, one per Language, where an entry's position in
 * its table is the message id. getLocalString picks the table through kTables by the enum's value
 * and returns the entry at the id. The static_assert makes each table exactly kMessageCount
 * entries long, so any id that passes the range check is a valid index in all four tables. Unused
 * ids hold "" and come back as "".
 */
#include "settings/messages.h"

#include <iterator>

namespace {

// Ids 9 and 13..37 are not used and stay empty.
#define QARN_UNUSED_13_TO_37 "", "", "", "", "", "", "", "", "", "", "", "", "", \
                             "", "", "", "", "", "", "", "", "", "", "", ""

// Russian texts, slot 0 of kTables. An entry inserted or removed here shifts every later id by
// one, so all four tables must change together.
const char* const ruStrings[] = {
    "Не удалось инициализировать HTTP-клиент",
    "В базе не существует таблица dbo.SYS_CERTIFICATE",
    "Не удалось получить список колонок таблицы:",
    "Список полей сертификата полностью не совпадает со списком колонок таблицы dbo.SYS_CERTIFICATE",
    "Сервис не вернул ни одного поля сертификата",
    "Список полей подписи совершенно не совпадает со списком колонок таблицы dbo.SYS_SIGN",
    "Возникла ошибка при соединении с сервисом проверки ЭЦП",
    "Возникла ошибка при разборе ответа в формате JSON",
    "Ответ сервиса содержит текст, который база данных не может сохранить",
    "",
    "Метод сервиса вернул статус:",
    "Возникла ошибка соединения с сервисом",
    "Не сохранено строк ответа:",
    QARN_UNUSED_13_TO_37,
    "Сервис проверки ЭЦП вернул статус:",
};

// Spanish texts, slot 1 of kTables, in the same id order as the Russian table.
const char* const esStrings[] = {
    "No se ha podido inicializar el cliente HTTP",
    "No hay tabla dbo.SYS_CERTIFICATE en la base",
    "No se ha podido obtener la lista de columnas de la tabla:",
    "La lista de campos de certificado no coincide completamente con la lista de columnas de la tabla "
    "dbo.SYS_CERTIFICATE",
    "El servicio no ha devuelto ningún campo de certificado",
    "La lista de campos de firma no coincide completamente con la lista de columnas de la tabla dbo.SYS_SIGN",
    "Se ha producido un error al conectarse con el servicio de validación de la FED",
    "Se ha producido un error al analizar la respuesta en el formato JSON",
    "La respuesta del servicio contiene texto que la base de datos no puede guardar",
    "",
    "El método de servicio ha devuelto el estado:",
    "Se ha producido un error al conectarse con el servicio",
    "Filas de la respuesta no guardadas:",
    QARN_UNUSED_13_TO_37,
    "El servicio de verificación de la FED ha devuelto el estado:",
};

// Tajik texts, slot 2 of kTables, in the same id order.
const char* const tgStrings[] = {
    "Оғоз кардани муштарии HTTP ноком шуд",
    "Ҷадвал дар пойгоҳи дода вуҷуд надорад dbo.SYS_CERTIFICATE",
    "Рӯйхати сутунҳои ҷадвалро ба даст овардан муяссар нашуд:",
    "Рӯйхати майдонҳои сертификат ба рӯйхати сутунҳои ҷадвали dbo.SYS_CERTIFICATE комилан мувофиқат намекунад",
    "Хизмат ягон майдони сертификатро барнагардонд",
    "Рӯйхати майдонҳои имзо аз рӯйхати сутунҳои ҷадвали dbo.SYS_SIGN ба куллӣ фарқ мекунад",
    "Ҳангоми пайвастшавӣ ба хидмати тасдиқи  ЭПЦ хатогӣ ба амал омад",
    "Ҳангоми таҳлили посухи JSON хатогӣ рух дод",
    "Ҷавоби хидмат матнеро дар бар мегирад, ки пойгоҳи дода онро нигоҳ дошта наметавонад",
    "",
    "Усули хидмат мақоми баргардонида шуд:",
    "Дар вақти пайвастшави бо сервис хатогӣ ба амал омад",
    "Сатрҳои ҷавоб, ки нигоҳ дошта нашуданд:",
    QARN_UNUSED_13_TO_37,
    "Хадамоти санҷиши ЭЦП мақомро баргардонд:",
};

// English texts, slot 3 of kTables. Id 38 is the last entry: 13 entries for ids 0..12, then 25
// blanks for ids 13..37.
const char* const enStrings[] = {
    "Failed to initialize HTTP client",
    "dbo.SYS_CERTIFICATE table does not exist in the database",
    "Failed to load column list for the table:",
    "Certificate's field list does not match dbo.SYS_CERTIFICATE column list",
    "Service returned no fields for the certificate",
    "Signature's field list does not match dbo.SYS_SIGN column list",
    "Failed to connect to EDS checking service",
    "Failed to parse JSON",
    "Service reply holds text the database cannot store",
    "",
    "Service method returned status:",
    "Failed to connect to service",
    "Rows of the answer not stored:",
    QARN_UNUSED_13_TO_37,
    "EDS checking service returned status:",
};

#undef QARN_UNUSED_13_TO_37

// Fails the build when a table's length differs from kMessageCount, for example after a message is
// added to one language only. Without it, an id near the end could read past a shorter table.
static_assert(std::size(ruStrings) == kMessageCount && std::size(esStrings) == kMessageCount &&
              std::size(tgStrings) == kMessageCount && std::size(enStrings) == kMessageCount);

// The order must follow the Language values 0..3, because the enum's value is used directly as the
// index here.
const char* const* const kTables[] = {ruStrings, esStrings, tgStrings, enStrings};

} // namespace

std::string getLocalString(Language language, int id)
{
    const int lang = static_cast<int>(language);
    // The bound 3 matches the four tables. A Language made from any other integer, or an id
    // outside 0..38, yields "" and no table is read.
    if (lang < 0 || lang > 3 || id < 0 || id >= kMessageCount)
        return {};
    // Builds a std::string from the table entry, so ids 9 and 13..37 give an empty string.
    return kTables[lang][id];
}

/*
 * Reads the XML of a report template into a TReportTemplate, or throws ETemplateError at the first
 * thing it does not accept. ReadTemplateFile loads the bytes and passes them to ReadTemplateText,
 * which checks the size and runs a TReader once over them. The reader makes a single forward pass:
 * Next moves the shared QXmlStreamReader on and counts the depth, and the Read methods take an
 * element's attributes first and then its content. References from bands and data objects to data
 * objects are checked when the report element ends, so a band may stand before the data object it
 * names.
 */
#include "platform/report/report_template.h"

#include <QFile>
#include <QXmlStreamReader>

#include <charconv>
#include <map>

#include "platform/dataset/text.h"
#include "platform/os/code_page.h"

namespace tvreport {

ETemplateError::ETemplateError(const std::string& fileName, int64_t line, int64_t column, const std::string& message)
    : std::runtime_error("Error in the report template \"" + fileName + "\" at line " + std::to_string(line) +
                         ", column " + std::to_string(column) + ": " + message),
      FFileName(fileName),
      FLine(line),
      FColumn(column),
      FReason(message) {}

// Searches in declaration order and returns the first match, or nullptr. The pointer leads into
// DataObjects, so it must not be held while objects are still being added.
const TDataObjectDef* TReportTemplate::FindDataObject(const std::string& name) const {
  for (const TDataObjectDef& object : DataObjects)
    if (tvds::SameText(object.Name, name)) return &object;
  return nullptr;
}

namespace {

// Every element is entered with the reader on its start tag and left with its end tag consumed, by
// the Read methods as well as by ElementText and ExpectEmpty. That is why each loop can take the
// next end element it sees as its own; a method that returned early would make its parent stop too
// soon.
class TReader {
 public:
  // fromRawData wraps the caller's bytes without copying them, so `utf8` must outlive the reader.
  TReader(const std::string& utf8, const std::string& fileName)
      : FBytes(QByteArray::fromRawData(utf8.data(), static_cast<qsizetype>(utf8.size()))), FXml(FBytes),
        FFileName(fileName) {}

  TReportTemplate Read() {
    FTemplate.FileName = FFileName;
    bool seenRoot = false;
    // ReadReport consumes the whole root element; the loop then goes on to the end of the
    // document, so malformed XML after the root is still refused.
    while (Next()) {
      if (FXml.isStartElement()) {
        if (seenRoot || FXml.name() != u"report") Fail("Expected the element <report>");
        seenRoot = true;
        ReadReport();
      }
    }
    if (!seenRoot) Fail("The file holds no <report> element");
    // A member is not moved by a plain return, hence the std::move. It empties FTemplate, so Read
    // can be called once per reader.
    return std::move(FTemplate);
  }

 private:
  [[noreturn]] void Fail(const std::string& message) {
    throw ETemplateError(FFileName, FXml.lineNumber(), FXml.columnNumber(), message);
  }
  // For a place noted earlier with Here(), since the reader has often moved past the element at
  // fault by the time the fault is found.
  [[noreturn]] void FailAt(const TSourcePos& pos, const std::string& message) {
    throw ETemplateError(FFileName, pos.Line, pos.Column, message);
  }
  TSourcePos Here() const { return {FXml.lineNumber(), FXml.columnNumber()}; }

  // The next token that matters; false at the end of the document. Errors of the XML itself stop here.
  bool Next() {
    for (;;) {
      const QXmlStreamReader::TokenType token = FXml.readNext();
      if (FXml.hasError()) Fail(FXml.errorString().toStdString());
      switch (token) {
        case QXmlStreamReader::DTD:
          Fail("Document type declarations are not allowed");
        case QXmlStreamReader::EntityReference:
          Fail("Entity references are not allowed");
        case QXmlStreamReader::EndDocument:
          return false;
        case QXmlStreamReader::StartElement:
          // Counted before the test: report is 1, band 2, text 3, so an element inside a text
          // would make 4 and is refused here.
          if (++FDepth > KMaxNesting) Fail("Elements are nested deeper than " + std::to_string(KMaxNesting) + " levels");
          return true;
        case QXmlStreamReader::EndElement:
          --FDepth;
          return true;
        case QXmlStreamReader::Characters:
          // Indentation between elements is skipped here, so the callers can treat other text
          // there as an error. It also means that an element holding only blanks reads as empty.
          if (!FXml.isWhitespace()) return true;
          break;
        default:
          break;
      }
    }
  }

  std::string ToText(QStringView text) {
    const QByteArray utf8 = text.toUtf8();
    const tvos::TCP1252Conversion converted = tvos::Utf8ToCP1252(std::string_view(utf8.constData(), utf8.size()));
    if (!converted.Ok) {
      // The longest result is "U+" with eight hex digits and the terminator, 11 characters.
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(converted.Unmappable));
      Fail(std::string("The character ") + code + " cannot be stored in this program's text");
    }
    return converted.Text;
  }
  // The fallback stands in only for a missing attribute; one written as "" comes back empty.
  // Attributes belong to the current start tag, so they must be read before Next moves on.
  std::string Attr(const char* name, const std::string& fallback = "") {
    const QXmlStreamAttributes attributes = FXml.attributes();
    if (!attributes.hasAttribute(QLatin1String(name))) return fallback;
    return ToText(attributes.value(QLatin1String(name)));
  }
  // Missing and empty both give the fallback, which is not checked itself.
  double Number(const char* name, double fallback) {
    const std::string text = Attr(name);
    if (text.empty()) return fallback;
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars ignores the locale and stops at the first character it cannot use, so the end
    // pointer has to be compared too: "10mm" stops at the "m" and is refused, as are "-5" and
    // "100001".
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 0 || value > 100000)
      Fail(std::string("The attribute \"") + name + "\" is not a length: \"" + text + "\"");
    return value;
  }
  // Only the exact words count: "True", "1" and an empty attribute are errors, while a missing
  // attribute is false.
  bool Flag(const char* name) {
    const std::string text = Attr(name, "false");
    if (text == "true") return true;
    if (text != "false") Fail(std::string("The attribute \"") + name + "\" is neither true nor false: \"" + text + "\"");
    return false;
  }
  // The fallback is looked up like a written value, so it must be a key of `choices`. Where it is
  // not, the attribute is mandatory: a band without a type looks up "" and fails.
  template <typename T>
  T Choice(const char* name, const std::string& fallback, const std::map<std::string, T>& choices) {
    const std::string text = Attr(name, fallback);
    const auto it = choices.find(text);
    if (it == choices.end()) Fail(std::string("Unknown ") + name + " \"" + text + "\"");
    return it->second;
  }
  // Turns a parser error, which knows nothing of the file, into a template error at `pos`, so a
  // bad expression is reported on loading and not first when the report runs.
  TExpression Expression(const std::string& text, const TSourcePos& pos) {
    try {
      return ParseExpression(text);
    } catch (const EReportExpressionError& e) {
      FailAt(pos, e.what());
    }
  }
  // The text content of the current element; no child elements.
  std::string ElementText() {
    std::string text;
    while (Next()) {
      if (FXml.isEndElement()) return text;
      if (FXml.isStartElement()) Fail("Unexpected element <" + FXml.name().toString().toStdString() + ">");
      // The text can arrive in several pieces, for instance around a comment, so they are joined
      // until the end tag.
      text += ToText(FXml.text());
    }
    Fail("Unexpected end of the file");
  }
  // The first token must be the end tag; a child element or text other than blanks fails.
  void ExpectEmpty() {
    while (Next()) {
      if (FXml.isEndElement()) return;
      Fail("The element <" + FXml.name().toString().toStdString() + "> takes no content");
    }
    Fail("Unexpected end of the file");
  }

  void ReadReport() {
    TReportTemplate& t = FTemplate;
    t.Name = Attr("name");
    // Orientation comes first because it picks the default sides: landscape gives 297 x 210. Sides
    // that are written out are taken as they stand and are not swapped.
    t.Landscape = Choice<bool>("orientation", "portrait", {{"portrait", false}, {"landscape", true}});
    t.PageWidth = Number("pageWidth", t.Landscape ? 297 : 210);
    t.PageHeight = Number("pageHeight", t.Landscape ? 210 : 297);
    t.MarginLeft = Number("marginLeft", 10);
    t.MarginTop = Number("marginTop", 10);
    t.MarginRight = Number("marginRight", 10);
    t.MarginBottom = Number("marginBottom", 10);
    if (t.PageWidth < KMinPageSide || t.PageWidth > KMaxPageSide || t.PageHeight < KMinPageSide ||
        t.PageHeight > KMaxPageSide)
      Fail("The page size is out of range: each side is " + std::to_string(int(KMinPageSide)) + " to " +
           std::to_string(int(KMaxPageSide)) + " mm");
    // Equality is refused too: a page 20 mm wide with the default margins has 10 + 10 >= 20 and no
    // width left.
    if (t.MarginLeft + t.MarginRight >= t.PageWidth || t.MarginTop + t.MarginBottom >= t.PageHeight)
      Fail("The margins leave no room on the page");
    // A stack of indexes into Bands, one for each group header still without a footer. With
    // headers at 1 and 2 and footers at 4 and 5, footer 4 goes to header 2 and footer 5 to header
    // 1. Headers left here at the end keep Footer -1.
    std::vector<int> openGroups;
    while (Next()) {
      if (FXml.isEndElement()) break;
      if (!FXml.isStartElement()) Fail("Unexpected text");
      // A view into the reader's text, so it is used before anything reads further.
      const auto name = FXml.name();
      const TSourcePos pos = Here();
      if (name == u"description") {
        t.Description.push_back(ElementText());
      } else if (name == u"variable") {
        TVariableDef variable{Attr("name"), Attr("expression")};
        if (variable.Name.empty()) Fail("A variable needs a name");
        // Parsed only to find errors early; the result is dropped and the template keeps the text.
        if (!variable.Expression.empty()) Expression(variable.Expression, pos);
        t.Variables.push_back(std::move(variable));
        ExpectEmpty();
      } else if (name == u"database" || name == u"table" || name == u"query") {
        ReadDataObject(pos);
      } else if (name == u"band") {
        ReadBand(pos, openGroups);
      } else {
        Fail("Unknown element <" + name.toString().toStdString() + ">");
      }
    }
    // Done after the loop because only now are all data objects known. The stored positions make
    // the error point at the band itself rather than at the end of the report.
    for (const TBandDef& band : t.Bands) {
      if ((band.Kind == TBandKind::MasterData || band.Kind == TBandKind::DetailData)) {
        const TDataObjectDef* object = t.FindDataObject(band.DataObject);
        if (!object || object->Kind == TDataObjectKind::Database)
          FailAt(band.Pos, "The band's data object \"" + band.DataObject + "\" is not a table or query of the report");
      }
    }
    // Empty names mean no master and the default database, so only written ones are looked up.
    for (const TDataObjectDef& object : t.DataObjects) {
      if (!object.Master.empty() && !t.FindDataObject(object.Master))
        FailAt(object.Pos, "Unknown master data object \"" + object.Master + "\"");
      if (!object.Database.empty()) {
        const TDataObjectDef* database = t.FindDataObject(object.Database);
        if (!database || database->Kind != TDataObjectKind::Database)
          FailAt(object.Pos, "Unknown database object \"" + object.Database + "\"");
      }
    }
  }

  void ReadDataObject(const TSourcePos& pos) {
    TDataObjectDef object;
    object.Pos = pos;
    const auto element = FXml.name();
    object.Kind = element == u"database" ? TDataObjectKind::Database
                  : element == u"table"  ? TDataObjectKind::Table
                                         : TDataObjectKind::Query;
    object.Name = Attr("name");
    if (object.Name.empty()) Fail("A data object needs a name");
    // The object is added at the very end of this method, so this compares it with the earlier
    // ones and not with itself.
    if (FTemplate.FindDataObject(object.Name)) Fail("The data object \"" + object.Name + "\" is declared twice");
    object.Database = Attr("database");
    object.DatabaseName = Attr("databaseName");
    object.Directory = Attr("directory");
    object.TableName = Attr("tableName");
    object.IndexName = Attr("indexName");
    object.Master = Attr("master");
    object.MasterFields = Attr("masterFields");
    if (object.Kind != TDataObjectKind::Query) {
      if (object.Kind == TDataObjectKind::Table && object.TableName.empty()) Fail("A table object needs a tableName");
      ExpectEmpty();
    } else {
      while (Next()) {
        if (FXml.isEndElement()) break;
        if (!FXml.isStartElement()) Fail("Unexpected text");
        const TSourcePos childPos = Here();
        if (FXml.name() == u"sql") {
          // Several sql elements are joined in order with nothing put between them.
          object.SQL += ElementText();
        } else if (FXml.name() == u"param") {
          TReportParamDef param;
          param.Name = Attr("name");
          if (param.Name.empty()) Fail("A parameter needs a name");
          using F = tvds::TFieldType;
          param.DataType = Choice<F>("dataType", "string",
                                     {{"string", F::ftString}, {"integer", F::ftInteger}, {"float", F::ftFloat},
                                      {"currency", F::ftCurrency}, {"boolean", F::ftBoolean}, {"date", F::ftDate},
                                      {"time", F::ftTime}, {"datetime", F::ftDateTime}});
          param.Expression = Attr("expression");
          if (!param.Expression.empty()) Expression(param.Expression, childPos);
          object.Params.push_back(std::move(param));
          ExpectEmpty();
        } else {
          Fail("Unknown element <" + FXml.name().toString().toStdString() + "> in a query");
        }
      }
    }
    FTemplate.DataObjects.push_back(std::move(object));
  }

  void ReadBand(const TSourcePos& pos, std::vector<int>& openGroups) {
    TBandDef band;
    band.Pos = pos;
    band.Kind = Choice<TBandKind>("type", "",
                                  {{"reportTitle", TBandKind::ReportTitle},
                                   {"pageHeader", TBandKind::PageHeader},
                                   {"masterData", TBandKind::MasterData},
                                   {"detailData", TBandKind::DetailData},
                                   {"groupHeader", TBandKind::GroupHeader},
                                   {"groupFooter", TBandKind::GroupFooter},
                                   {"pageFooter", TBandKind::PageFooter},
                                   {"reportSummary", TBandKind::ReportSummary}});
    band.Height = Number("height", 0);
    band.Stretch = Flag("stretch");
    band.StartNewPage = Flag("startNewPage");
    band.KeepTogether = Flag("keepTogether");
    band.ReprintOnNewPage = Flag("reprintOnNewPage");
    band.DataObject = Attr("dataObject");
    // The index this band will get when it is added below. It stays right because reading the
    // band's objects adds no bands.
    const int index = static_cast<int>(FTemplate.Bands.size());
    if ((band.Kind == TBandKind::MasterData || band.Kind == TBandKind::DetailData) && band.DataObject.empty())
      Fail("A data band needs a dataObject");
    if (band.Kind == TBandKind::MasterData) {
      for (const TBandDef& other : FTemplate.Bands)
        if (other.Kind == TBandKind::MasterData) Fail("A report has one master data band");
    }
    if (band.Kind == TBandKind::GroupHeader) {
      const std::string condition = Attr("condition");
      if (condition.empty()) Fail("A group header needs a condition");
      band.Condition = Expression(condition, pos);
      openGroups.push_back(index);
    }
    if (band.Kind == TBandKind::GroupFooter) {
      if (openGroups.empty()) Fail("A group footer without its group header");
      // The header is already in Bands, since each band is added before the next one is read.
      FTemplate.Bands[static_cast<size_t>(openGroups.back())].Footer = index;
      openGroups.pop_back();
    }
    while (Next()) {
      if (FXml.isEndElement()) break;
      if (!FXml.isStartElement()) Fail("Unexpected text");
      band.Objects.push_back(ReadObject());
    }
    FTemplate.Bands.push_back(std::move(band));
  }

  // Reads the same attributes for every kind, so the result can hold values its kind has no use
  // for. Content comes last, because reading it leaves the start tag and its attributes behind.
  TObjectDef ReadObject() {
    TObjectDef object;
    object.Pos = Here();
    const auto name = FXml.name();
    if (name == u"text") object.Kind = TObjectKind::Text;
    else if (name == u"picture") object.Kind = TObjectKind::Picture;
    else if (name == u"richText") object.Kind = TObjectKind::RichText;
    else if (name == u"line") object.Kind = TObjectKind::Line;
    else if (name == u"rectangle") object.Kind = TObjectKind::Rectangle;
    else Fail("Unknown object <" + name.toString().toStdString() + ">");
    object.Left = Number("left", 0);
    object.Top = Number("top", 0);
    object.Width = Number("width", 0);
    object.Height = Number("height", 0);
    object.LineWidth = Number("lineWidth", 0.5);
    object.Font.Family = Attr("font", object.Font.Family);
    object.Font.Size = Number("fontSize", object.Font.Size);
    // Written as a negated range so that a NaN, for which every comparison is false, is refused as
    // well.
    if (!(object.Font.Size >= KMinFontSize && object.Font.Size <= KMaxFontSize))
      Fail("The font size is out of range: " + std::to_string(int(KMinFontSize)) + " to " +
           std::to_string(int(KMaxFontSize)) + " points");
    object.Font.Bold = Flag("bold");
    object.Font.Italic = Flag("italic");
    object.Font.Underline = Flag("underline");
    object.Align = Choice<TTextAlign>("align", "left",
                                      {{"left", TTextAlign::Left}, {"center", TTextAlign::Center}, {"right", TTextAlign::Right}});
    object.Frame = Flag("frame");
    object.WordWrap = Flag("wordWrap");
    object.Grow = Flag("grow");
    object.Format = Choice<TDisplayFormat>("format", "",
                                           {{"", TDisplayFormat::None}, {"number", TDisplayFormat::Number},
                                            {"money", TDisplayFormat::Money}, {"date", TDisplayFormat::Date}});
    object.FormatText = Attr("formatText");
    const std::string field = Attr("field");
    if (!field.empty()) {
      // Splits at the first dot: "Orders.Photo" gives Orders and Photo, and "A.B.C" gives A and
      // B.C. ".Photo" and "Orders." are refused because one side would be empty.
      const size_t dot = field.find('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == field.size())
        Fail("The field \"" + field + "\" is not of the form Object.Field");
      object.FieldObject = field.substr(0, dot);
      object.Field = field.substr(dot + 1);
    }
    object.File = Attr("file");
    if (object.Kind == TObjectKind::RichText) object.Expression = Expression(Attr("expression", "''"), object.Pos);
    if (object.Kind == TObjectKind::Text) {
      object.Text = ElementText();
      try {
        object.Parts = ParseTextWithExpressions(object.Text);
      } catch (const EReportExpressionError& e) {
        FailAt(object.Pos, e.what());
      }
    } else {
      // The two sides are equal when both attributes are given or neither is; either way the
      // picture has no single source.
      if (object.Kind == TObjectKind::Picture && object.Field.empty() == object.File.empty())
        Fail("A picture takes either a field or a file");
      ExpectEmpty();
    }
    return object;
  }

  // Must stay declared before FXml, which is constructed from it; members are initialised in this
  // order.
  QByteArray FBytes;
  QXmlStreamReader FXml;
  std::string FFileName;
  TReportTemplate FTemplate;
  // The number of elements open at the current token, kept by Next alone.
  int FDepth = 0;
};

}  // namespace

TReportTemplate ReadTemplateText(const std::string& utf8, const std::string& fileName) {
  // Checked before any parsing; exactly 8388608 bytes still pass.
  if (static_cast<int64_t>(utf8.size()) > KMaxTemplateBytes)
    throw ETemplateError(fileName, 0, 0, "The file is larger than " + std::to_string(KMaxTemplateBytes) + " bytes");
  return TReader(utf8, fileName).Read();
}

TReportTemplate ReadTemplateFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) throw ETemplateError(path, 0, 0, "The file cannot be opened");
  if (file.size() > KMaxTemplateBytes)
    throw ETemplateError(path, 0, 0, "The file is larger than " + std::to_string(KMaxTemplateBytes) + " bytes");
  // Asks for one byte more than allowed: should the file grow after the size check,
  // ReadTemplateText sees too many bytes and refuses them instead of parsing a cut-off text.
  const QByteArray bytes = file.read(KMaxTemplateBytes + 1);
  return ReadTemplateText(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), path);
}

}  // namespace tvreport

#pragma once
// Report templates: ".fr3" files, XML in UTF-8, read into TReportTemplate. Texts are turned into
// the program's 1252 text; a character without a 1252 form is an error of the template.
//
// The format (lengths and positions in millimetres; booleans "true"/"false"):
//   <report name= pageWidth="210" pageHeight="297" orientation="portrait|landscape"
//           marginLeft= marginTop= marginRight= marginBottom=>          (defaults: A4 portrait, 10)
//     <description>line</description>      one per description line; the lines are the categories
//     <variable name= expression=/>        an expression text (the caller may set it anew)
//     <database name= databaseName= directory=/>
//     <table name= database= tableName= indexName= master= masterFields=/>
//     <query name= database= master= masterFields=>
//       <sql>SELECT ...</sql>
//       <param name= dataType="string|integer|float|currency|boolean|date|time|datetime" expression=/>
//     </query>
//     <band type= height= stretch= startNewPage= keepTogether= reprintOnNewPage= dataObject= condition=>
//       type: reportTitle pageHeader masterData detailData groupHeader groupFooter pageFooter
//             reportSummary; masterData and detailData need dataObject, groupHeader a condition;
//             a groupFooter closes the innermost group header that has none yet.
//       keepTogether (masterData): the master row starts a new page unless all its detail rows
//             fit after it on this one (a block longer than a page still runs over pages).
//       reprintOnNewPage (groupHeader): printed again below the page header of each page that
//             the group runs on to.
//       <text left= top= width= height= font="DejaVu Sans" fontSize="10" bold= italic= underline=
//             align="left|center|right" frame= wordWrap= grow= format="number|money|date"
//             formatText=>text with [expressions]</text>
//       <picture left= top= width= height= field="Object.Field" file="path"/>
//       <richText left= top= width= height= expression=/>
//       <line left= top= width= height= lineWidth=/>          from (left, top) to (left+width, top+height)
//       <rectangle left= top= width= height= lineWidth=/>
//     </band>
//   </report>
//
// Limits, because a template is outside input: at most KMaxTemplateBytes bytes and KMaxNesting
// levels of elements; no document type declaration (so no entity can be declared or expanded);
// font sizes of KMinFontSize..KMaxFontSize points and page sides of KMinPageSide..KMaxPageSide mm,
// so that no line of a page holds more words than a real page does.
// Every failure raises ETemplateError naming the file, line and column; none crashes.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dataset/field_defs.h"
#include "platform/report/expression.h"

namespace tvreport {

constexpr int64_t KMaxTemplateBytes = 8 * 1024 * 1024;
// The deepest the format goes (report > band > text); a deeper element is refused before it is read.
constexpr int KMaxNesting = 3;
constexpr double KMinFontSize = 1, KMaxFontSize = 500;
constexpr double KMinPageSide = 10, KMaxPageSide = 2000;

class ETemplateError : public std::runtime_error {
 public:
  ETemplateError(const std::string& fileName, int64_t line, int64_t column, const std::string& message);
  const std::string& FileName() const { return FFileName; }
  int64_t Line() const { return FLine; }
  int64_t Column() const { return FColumn; }
  const std::string& Reason() const { return FReason; }

 private:
  std::string FFileName;
  int64_t FLine;
  int64_t FColumn;
  std::string FReason;
};

struct TSourcePos {
  int64_t Line = 0;
  int64_t Column = 0;
};

struct TVariableDef {
  std::string Name;
  std::string Expression;
};

struct TReportParamDef {
  std::string Name;
  tvds::TFieldType DataType = tvds::TFieldType::ftString;
  std::string Expression;
};

enum class TDataObjectKind : uint8_t { Database, Table, Query };

struct TDataObjectDef {
  TDataObjectKind Kind = TDataObjectKind::Query;
  std::string Name;
  std::string Database;      // table, query: the name of a database object ("" for the default)
  std::string DatabaseName;  // database: the engine database's name
  std::string Directory;     // database: its folder
  std::string TableName, IndexName;
  std::string SQL;
  std::vector<TReportParamDef> Params;
  std::string Master, MasterFields;
  TSourcePos Pos;
};

enum class TBandKind : uint8_t {
  ReportTitle, PageHeader, MasterData, DetailData, GroupHeader, GroupFooter, PageFooter, ReportSummary
};

enum class TObjectKind : uint8_t { Text, Picture, RichText, Line, Rectangle };
enum class TTextAlign : uint8_t { Left, Center, Right };

struct TFontDef {
  std::string Family = "DejaVu Sans";
  double Size = 10;  // points
  bool Bold = false, Italic = false, Underline = false;
};

struct TObjectDef {
  TObjectKind Kind = TObjectKind::Text;
  double Left = 0, Top = 0, Width = 0, Height = 0;  // mm, relative to the band
  std::string Text;                                 // text: as written
  std::vector<TTextPart> Parts;                     // text: parsed
  TFontDef Font;
  TTextAlign Align = TTextAlign::Left;
  bool Frame = false, WordWrap = false, Grow = false;
  TDisplayFormat Format = TDisplayFormat::None;
  std::string FormatText;
  std::string FieldObject, Field;  // picture from a BLOB field
  std::string File;                // picture from a file
  TExpression Expression;          // rich text
  double LineWidth = 0.5;          // points
  TSourcePos Pos;
};

struct TBandDef {
  TBandKind Kind = TBandKind::MasterData;
  double Height = 0;  // mm
  bool Stretch = false, StartNewPage = false, KeepTogether = false, ReprintOnNewPage = false;
  std::string DataObject;
  TExpression Condition;  // group header
  int Footer = -1;        // group header: index of its footer band, or -1
  std::vector<TObjectDef> Objects;
  TSourcePos Pos;
};

struct TReportTemplate {
  std::string FileName;
  std::string Name;
  std::vector<std::string> Description;
  double PageWidth = 210, PageHeight = 297;  // mm, as oriented
  bool Landscape = false;
  double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
  std::vector<TVariableDef> Variables;
  std::vector<TDataObjectDef> DataObjects;  // in the order declared
  std::vector<TBandDef> Bands;              // in the order declared

  const TDataObjectDef* FindDataObject(const std::string& name) const;
};

// `fileName` names the file in errors.
TReportTemplate ReadTemplateText(const std::string& utf8, const std::string& fileName);
// Raises ETemplateError (line 0) when the file cannot be read or is over the size limit.
TReportTemplate ReadTemplateFile(const std::string& path);

}  // namespace tvreport

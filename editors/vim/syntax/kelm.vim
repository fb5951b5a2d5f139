" Vim syntax file
" Language:    kelm module files (*.module)
" Made by editors/generate.js from the words of the library; do not edit.
if exists("b:current_syntax")
  finish
endif

syn case match
" Defined first, so that every other item wins over it.
syn match kelmError /\S/
syn match kelmIdentifier /\<\h\w*\>/
syn match kelmBadNumber /\%(\w\|\.\)\@<!\%(\d\|\.\d\)\%(\w\|\.\)*/
syn match kelmNumber /\%(\w\|\.\)\@<!\%(\d\+\%(\.\d*\)\=\|\.\d\+\)\%([eE][+-]\=\d\+\)\=\%(\w\|\.\)\@!/
syn match kelmOperator /\*\*\|[-+*\/^]/
syn match kelmAssignment /=/
syn match kelmDelimiter /[{}(),]/
syn match kelmFunction /\<\%(abs\|min\|max\|sqrt\|pow\|sin\|cos\|tan\|asin\|acos\|atan\|atan2\|sinh\|cosh\|tanh\|exp\|log\|log10\)\>\ze\s*(/
syn match kelmEscape /\\\%(["\\ntr]\|x\x\x\)/ contained
syn match kelmBadEscape /\\\%(x00\|[^"\\ntrx]\|x\x\@!\|x\x\x\@!\|$\)/ contained
syn region kelmString start=/"/ skip=/\\\\\|\\"/ end=/"/ end=/$/ oneline contains=kelmEscape,kelmBadEscape
syn match kelmByteOrderMark /\%^\%uFEFF/
syn match kelmComment /#.*$/ contains=@Spell
syn keyword kelmBoolean true false
syn keyword kelmSpecialNumber inf nan
syn keyword kelmMathConstant pi e gamma
syn keyword kelmUnit millimeter millimeter2 millimeter3 centimeter centimeter2 centimeter3 meter
syn keyword kelmUnit meter2 meter3 kilometer kilometer2 kilometer3 parsec micrometer nanometer
syn keyword kelmUnit angstrom fermi barn millibarn microbarn nanobarn picobarn nm um mm mm2 mm3 cm
syn keyword kelmUnit cm2 cm3 m m2 m3 km km2 km3 pc radian milliradian degree steradian rad mrad sr
syn keyword kelmUnit deg nanosecond second millisecond microsecond picosecond hertz kilohertz
syn keyword kelmUnit megahertz ns s ms eplus e_SI coulomb megaelectronvolt electronvolt
syn keyword kelmUnit kiloelectronvolt gigaelectronvolt teraelectronvolt petaelectronvolt joule MeV
syn keyword kelmUnit eV keV GeV TeV PeV kilogram gram milligram kg g mg watt newton pascal bar
syn keyword kelmUnit atmosphere ampere milliampere microampere nanoampere megavolt kilovolt volt ohm
syn keyword kelmUnit farad millifarad microfarad nanofarad picofarad weber tesla gauss kilogauss
syn keyword kelmUnit henry kelvin mole becquerel curie kilobecquerel megabecquerel gigabecquerel
syn keyword kelmUnit millicurie microcurie Bq kBq MBq GBq Ci mCi uCi gray kilogray milligray
syn keyword kelmUnit microgray candela lumen lux perCent perThousand perMillion
syn keyword kelmType nextgroup=kelmPropertyName skipwhite bool boolean int string double hep3vector
syn keyword kelmStatement module nextgroup=kelmModuleName skipwhite
syn keyword kelmStatement include
syn keyword kelmStatement constant nextgroup=kelmConstantName skipwhite
syn match kelmPropertyName /\h\w*/ contained
syn match kelmPropertyName /"\([^"\\]\|\\.\)*"/ contained contains=kelmEscape,kelmBadEscape
syn match kelmModuleName /\h\w*/ contained
syn match kelmModuleName /"\([^"\\]\|\\.\)*"/ contained contains=kelmEscape,kelmBadEscape
syn match kelmConstantName /\h\w*/ contained

hi def link kelmError Error
hi def link kelmBadNumber Error
hi def link kelmBadEscape Error
hi def link kelmByteOrderMark Ignore
hi def link kelmComment Comment
hi def link kelmString String
hi def link kelmEscape SpecialChar
hi def link kelmNumber Number
hi def link kelmSpecialNumber Float
hi def link kelmBoolean Boolean
hi def link kelmUnit Constant
hi def link kelmMathConstant Constant
hi def link kelmFunction Function
hi def link kelmType Type
hi def link kelmStatement Statement
hi def link kelmModuleName Structure
hi def link kelmPropertyName Identifier
hi def link kelmConstantName Identifier
hi def link kelmIdentifier Normal
hi def link kelmOperator Operator
hi def link kelmAssignment Operator
hi def link kelmDelimiter Delimiter

let b:current_syntax = "kelm"

// Prints the dark colour schemes of the editor's two themes as C++ initialisers.
// The schemes come from the HCT tonal-palette method (tonal-spot variant, standard contrast),
// derived once from each seed; the output is pasted into core/ui/themecolors.cpp so that the
// program itself carries no colour science.
//   npm install && node derive.mjs
import { Hct, SchemeTonalSpot, MaterialDynamicColors } from '@material/material-color-utilities';

const roles = [
  'primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer',
  'secondary', 'onSecondary', 'secondaryContainer', 'onSecondaryContainer',
  'tertiary', 'onTertiary', 'tertiaryContainer', 'onTertiaryContainer',
  'error', 'onError', 'errorContainer', 'onErrorContainer',
  'surface', 'onSurface', 'surfaceVariant', 'onSurfaceVariant',
  'surfaceContainerLowest', 'surfaceContainerLow', 'surfaceContainer',
  'surfaceContainerHigh', 'surfaceContainerHighest',
  'outline', 'outlineVariant', 'shadow', 'scrim',
  'inverseSurface', 'inverseOnSurface', 'inversePrimary',
];

function hex(argb) {
  return '0x' + (argb >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

function print(name, seed) {
  const scheme = new SchemeTonalSpot(Hct.fromInt(seed), /* isDark */ true, /* contrast */ 0.0);
  console.log(`// ${name}: seed ${hex(seed)}`);
  console.log(`const ColorScheme ${name} = {`);
  for (const role of roles) {
    console.log(`    .${role} = QColor::fromRgba(${hex(MaterialDynamicColors[role].getArgb(scheme))}),`);
  }
  console.log('};');
}

print('kRootScheme', 0xFF3B5BDB);
print('kPracticeScheme', 0xFF7C95FF);

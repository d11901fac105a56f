export { Segmented, type SegmentedChoice, type SegmentedProps } from './Segmented';
export { Slider, type SliderProps } from './Slider';
export { Swatches, type Swatch, type SwatchesProps } from './Swatches';
export { SwitchRow, type SwitchRowProps } from './SwitchRow';

interface Props {
  ripple: number;
}

// The liquid container's bend: a slow noise field that displaces what the glass layers draw.
export function LiquidFilter({ ripple }: Props) {
  return (
    <svg className="liquid-filter" width="0" height="0" aria-hidden="true" focusable="false">
      <filter id="mv-liquid" x="-10%" y="-10%" width="120%" height="120%" colorInterpolationFilters="sRGB">
        <feTurbulence type="fractalNoise" baseFrequency="0.008 0.008" numOctaves={2} seed={92} result="noise" />
        <feGaussianBlur in="noise" stdDeviation={2} result="map" />
        <feDisplacementMap in="SourceGraphic" in2="map" scale={ripple} xChannelSelector="R" yChannelSelector="G" />
      </filter>
    </svg>
  );
}

import { useLook } from '../useLook';

export function LayerPage() {
  const look = useLook();
  return <main className="layer" data-ready={look ? 'true' : 'false'} />;
}

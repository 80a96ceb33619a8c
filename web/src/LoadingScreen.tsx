export function LoadingScreen() {
  return (
    <div className="loading-screen">
      <img src="./orvek-logo.png" alt="ORVEK" height={180} onError={(e) => (e.currentTarget.style.display = 'none')} />
      <p>Loading...</p>
    </div>
  );
}
